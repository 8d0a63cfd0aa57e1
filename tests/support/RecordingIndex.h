// An index double that writes every call it gets into a shared log and can
// be told to fail one of them: tests of the index manager and of the table
// object read the log to see which indexes were opened, used, cleared and
// freed, in which order.
//
// Log lines: "open <id>", "free <id>", "insert <id>", "update <id>",
// "delete <id>", "clear <id> <session>", "build <id>", "root <id> <page>",
// "drop <id>" / "empty <id>", "compare <id> <fields>", "navigate <id>",
// "caninsert <id>", "canupdate <id>". A call whose line equals FailOn
// raises 50179 after it was logged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/btree/QLVKeyPath.h"
#include "engine/tables/QLVIndex.h"
#include "engine/tables/QLVIndexManager.h"

namespace qlv::test {

struct TRecordingIndexLog {
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(Sync);
    return Lines;
  }
  void Add(const std::string& line) {
    std::string fail;
    {
      std::lock_guard<std::mutex> lock(Sync);
      Lines.push_back(line);
      fail = FailOn;
    }
    if (!fail.empty() && line == fail) RaiseQLV(50179, "Recorded failure: %s", {line});
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Sync);
    Lines.clear();
  }
  // Lines that start with `prefix`.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : Calls())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  std::string FailOn;
  // The page an index without root takes on its first insert or build.
  int32_t NewRootPageNo = 500;
  // Answered by CanInsertRecord / CanUpdateRecord / CompareRecordBuffers.
  bool CanInsert = true;
  int32_t CompareResult = 0;
  // The index whose UpdateRecord finds its key unchanged; the others' changed.
  int32_t SameKeyIndexID = -1;
  // Navigation answer of GetRecordBuffer.
  TQLVGetRecordResult NavigateResult = grrOK;

  mutable std::mutex Sync;
  std::vector<std::string> Lines;
};

class TRecordingIndex : public TQLVIndex {
 public:
  TRecordingIndex(TQLVBaseIndexManager* manager, TRecordingIndexLog& log) : TQLVIndex(manager), FLog(log) {}
  ~TRecordingIndex() override {
    std::lock_guard<std::mutex> lock(FLog.Sync);
    FLog.Lines.push_back("free " + Id());
  }

  void ClearIndexCache(int32_t sessionID) override { FLog.Add("clear " + Id() + " " + std::to_string(sessionID)); }
  void CreateIndex(TQLVCursor* cursor, TQLVIndexDef& def) override {
    TQLVIndex::CreateIndex(cursor, def);
    def.FRootPageNo = FLog.NewRootPageNo;
    FIndexDef->FRootPageNo = def.FRootPageNo;
    FLog.Add("build " + Id());
  }
  void CreateIndex(int32_t sessionID, int32_t pageNo, TQLVIndexDef& def) override {
    TQLVIndex::CreateIndex(sessionID, pageNo, def);
    def.FRootPageNo = pageNo;
    FIndexDef->FRootPageNo = pageNo;
    FLog.Add("root " + Id() + " " + std::to_string(pageNo));
  }
  void DropIndex(int32_t, bool emptyIndex) override {
    FLog.Add((emptyIndex ? "empty " : "drop ") + Id() + " root " + std::to_string(FIndexDef->FRootPageNo));
  }
  void OpenIndex(const TQLVIndexDef& def) override {
    TQLVIndex::OpenIndex(def);
    FLog.Add("open " + Id());
  }
  void GetRecordBuffer(int32_t, TQLVNavigationInfo& nav) override {
    FLog.Add("navigate " + Id());
    nav.GetRecordResult = FLog.NavigateResult;
  }
  TQLVKeyPath* CreateIndexPosition() override { return new TQLVKeyPath(); }
  void FreeIndexPosition(TQLVKeyPath*& position) override {
    delete position;
    position = nullptr;
  }
  bool GetIndexPosition(int32_t, const TQLVRecordID&, const uint8_t*, TQLVKeyPath*) override { return false; }
  int32_t CompareRecordPositionsInIndex(const TQLVKeyPath*, const TQLVKeyPath*) override { return 0; }
  int64_t GetRecNoByRecordID(int32_t, const TQLVRecordID&, const uint8_t*, TQLVRecordBitmap*) override { return -1; }
  TQLVRecordID GetRecordIDByRecNo(int32_t, int64_t, TQLVRecordBitmap*) override { return {}; }
  std::unique_ptr<TQLVIndexSearchInfo> CreateSearchInfo() override { return std::make_unique<TQLVIndexSearchInfo>(); }
  bool FindRecord(int32_t, bool, bool, const TQLVScanSearchCondition*, const TQLVScanSearchCondition*, const uint8_t*,
                  TQLVRecordID&, TQLVIndexSearchInfo*) override {
    return false;
  }
  int32_t CompareRecordBuffersByIndex(const uint8_t*, const uint8_t*, int32_t fields) override {
    FLog.Add("compare " + Id() + " " + std::to_string(fields));
    return FLog.CompareResult;
  }
  int32_t CompareConditions(const TQLVScanSearchCondition&, const TQLVScanSearchCondition&) override { return 0; }
  int64_t GetApproxRangeRecordCount(int32_t, int64_t, const TQLVScanSearchCondition*,
                                    const TQLVScanSearchCondition*) override {
    return 0;
  }
  bool CanInsertRecord(int32_t, const uint8_t*) override {
    FLog.Add("caninsert " + Id());
    return FLog.CanInsert || !(FIndexDef->FUnique || FIndexDef->FPrimary);
  }
  bool CanUpdateRecord(int32_t, const uint8_t*, const uint8_t*) override {
    FLog.Add("canupdate " + Id());
    return FLog.CanInsert || !(FIndexDef->FUnique || FIndexDef->FPrimary);
  }
  void InsertRecord(TQLVCursor&) override {
    if (FIndexDef->FRootPageNo == -1) FIndexDef->FRootPageNo = FLog.NewRootPageNo;
    FLog.Add("insert " + Id());
  }
  void DeleteRecord(TQLVCursor&) override { FLog.Add("delete " + Id()); }
  bool UpdateRecord(TQLVCursor&) override {
    FLog.Add("update " + Id());
    return IndexID() != FLog.SameKeyIndexID;
  }

 private:
  std::string Id() const { return std::to_string(IndexID()); }

  TRecordingIndexLog& FLog;
};

// The factory to give an index manager so that it makes recording indexes.
inline TQLVIndexFactory RecordingIndexFactory(TRecordingIndexLog& log) {
  return [&log](TQLVBaseIndexManager& manager) -> std::unique_ptr<TQLVIndex> {
    return std::make_unique<TRecordingIndex>(&manager, log);
  };
}

}  // namespace qlv::test
