// TQLVBatchMove: moves the records of a source dataset into a destination
// table: appending, updating by the destination's active index, appending
// or updating, copying into a newly created table, or deleting the
// matching destination records. Records the destination refuses, records
// whose values do not survive the copy and destination records before they
// change can go into side tables made in the destination's database. The
// move runs in transactions committed every CommitCount records.
//
// Values go through the field map: with Mappings, each line names a
// destination field, "=" and a source field (or one name for both);
// without, the fields pair up by position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/QLVComponentTypes.h"
#include "engine/components/QLVDatabase.h"
#include "platform/dataset/QLVComponent.h"

namespace qlv {

class TField;
class TQLVDataSet;
class TQLVTable;

enum TQLVBatchMode : uint8_t { batAppend, batUpdate, batAppendUpdate, batCopy, batDelete };

class TQLVBatchMove : public TComponent {
 public:
  explicit TQLVBatchMove(TComponent* owner = nullptr);
  ~TQLVBatchMove() override;

  bool AbortOnKeyViol = true;
  bool AbortOnProblem = true;
  int64_t CommitCount = 1000;
  std::u16string ChangedTableName;
  std::u16string KeyViolTableName;
  std::u16string ProblemTableName;
  std::vector<std::string> Mappings;
  TQLVBatchMode Mode = batAppend;
  TQLVTableProgressEvent OnProgress;
  // The most records to move, from the source's current record; 0 moves
  // every record from the first.
  int64_t RecordCount = 0;
  bool UseTransactions = true;

  TQLVTable* Destination() const { return FDestination; }
  void SetDestination(TQLVTable* value);
  TQLVDataSet* Source() const { return FSource; }
  void SetSource(TQLVDataSet* value);

  // Set to 0 as a move starts. A rollback takes them back to the last
  // commit, so they count what stays.
  int64_t MovedCount() const { return FCounts.Moved; }
  int64_t KeyViolCount() const { return FCounts.KeyViol; }
  int64_t ProblemCount() const { return FCounts.Problem; }
  int64_t ChangedCount() const { return FCounts.Changed; }

  void Execute();

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct TCounts {
    int64_t Moved = 0;
    int64_t KeyViol = 0;
    int64_t Problem = 0;
    int64_t Changed = 0;
  };
  // A source and a destination field that move together.
  using TFieldPair = std::pair<TField*, TField*>;

  void RedefineDestination();
  std::unique_ptr<TQLVTable> MakeSideTable(const std::u16string& name, TQLVDataSet& definitions);
  void BuildFieldMap();
  void RunLoop();
  void ProcessRecord();
  // Positions the destination on the record whose key the source's mapped
  // values give.
  bool FindDestinationKey();
  // False when a value did not survive.
  bool CopyValues();
  void PostOrCount();
  void HandleProblem();
  void HandleKeyViolation(const std::string& message, bool cancel);
  void CountChanged();
  bool InTransaction() const;
  void Commit(bool flush);
  void Rollback();

  TQLVTable* FDestination = nullptr;
  TQLVDataSet* FSource = nullptr;
  TCounts FCounts;
  TCounts FCommitted;
  std::vector<TFieldPair> FFieldMap;
  std::unique_ptr<TQLVTable> FProblemTable;
  std::unique_ptr<TQLVTable> FKeyViolTable;
  std::unique_ptr<TQLVTable> FChangedTable;
};

}  // namespace qlv
