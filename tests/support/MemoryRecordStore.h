// A record store over a map in memory: each record is one copy of the
// record buffer, addressed by PageNo 1, 2, 3 ... in the order added (item
// number 0). Storage order is address order. Tests of the table engine use it
// where an engine's own store would bring pages and files along.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "engine/tables/QLVRecordManager.h"

namespace qlv::test {

class TMemoryRecordStore : public TQLVBaseRecordManager {
 public:
  explicit TMemoryRecordStore(int32_t recordBufferSize) { FRecordBufferSize = recordBufferSize; }

  int64_t GetRecordCount() override { return static_cast<int64_t>(FRecords.size()); }
  void Empty(int32_t) override { FRecords.clear(); }
  bool AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t) override {
    recordID = {FNextPageNo++, 0};
    FRecords[recordID.PageNo].assign(recordBuffer, recordBuffer + FRecordBufferSize);
    return true;
  }
  bool UpdateRecord(const uint8_t* recordBuffer, const TQLVRecordID& recordID, int32_t) override {
    auto it = FRecords.find(recordID.PageNo);
    if (it == FRecords.end()) return false;
    it->second.assign(recordBuffer, recordBuffer + FRecordBufferSize);
    return true;
  }
  bool DeleteRecord(TQLVRecordID& recordID, int32_t) override { return FRecords.erase(recordID.PageNo) != 0; }
  bool IsRecordExists(TQLVRecordID& recordID, int32_t) override { return FRecords.count(recordID.PageNo) != 0; }
  void GetRecordBuffer(TQLVNavigationInfo& nav) override {
    auto deliver = [&](std::map<int32_t, std::vector<uint8_t>>::const_iterator it) {
      nav.RecordID = {it->first, 0};
      if (nav.RecordBuffer != nullptr) std::memcpy(nav.RecordBuffer, it->second.data(), it->second.size());
      nav.GetRecordResult = grrOK;
    };
    if (nav.GetRecordMode == grmCurrent) {
      auto it = FRecords.find(nav.RecordID.PageNo);
      if (it == FRecords.end()) {
        nav.GetRecordResult = grrError;
      } else {
        deliver(it);
      }
      return;
    }
    if (nav.GetRecordMode == grmNext) {
      auto it = nav.FirstPosition ? FRecords.begin() : FRecords.upper_bound(nav.RecordID.PageNo);
      if (nav.LastPosition || it == FRecords.end()) {
        nav.GetRecordResult = grrEOF;
      } else {
        deliver(it);
      }
      return;
    }
    auto it = nav.LastPosition ? FRecords.end() : FRecords.lower_bound(nav.RecordID.PageNo);
    if (nav.FirstPosition || it == FRecords.begin()) {
      nav.GetRecordResult = grrBOF;
    } else {
      deliver(std::prev(it));
    }
  }
  int64_t GetApproximateRecNo(const TQLVRecordID& recordID, int32_t) override {
    auto it = FRecords.find(recordID.PageNo);
    if (it == FRecords.end()) return -1;
    return std::distance(FRecords.begin(), it) + 1;
  }

  // The stored copy of the record at that address, or nullptr.
  const std::vector<uint8_t>* Record(int32_t pageNo) const {
    auto it = FRecords.find(pageNo);
    return it == FRecords.end() ? nullptr : &it->second;
  }

 private:
  std::map<int32_t, std::vector<uint8_t>> FRecords;
  int32_t FNextPageNo = 1;
};

}  // namespace qlv::test
