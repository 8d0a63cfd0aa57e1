// TQLVQuery: the dataset component that runs SQL text through the engine's
// SQL processor (made by the factory set at start-up) and shows the result
// cursor of the script's last command.
//
// States, and what moves between them:
//
//   unprepared --Prepare / Open / ExecSQL--> prepared (a processor holds the text)
//   prepared   --Open--> open (the processor has run; the dataset shows its cursor)
//   open       --Close--> closed: a query without parameters releases its
//                          processor; one with parameters keeps it, so the
//                          next Open re-runs the parsed commands with the new
//                          values
//   any        --UnPrepare / the last database flag cleared / SQL changed--> unprepared
//
// The result cursor belongs to the processor, never to the dataset.
//
// "?" markers become the parameters QLV_MS_Param0, QLV_MS_Param1, ... as the
// text is set. A master DataSource feeds the parameters that were not given
// a value from the master's fields of the same names, and each scroll of the
// master re-runs an open query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVDataSet.h"
#include "platform/dataset/QLVDataSource.h"
#include "platform/dataset/QLVParams.h"

namespace qlv {

class TQLVQuery;
class TQLVSQLProcessor;
class TQLVWideStringList;

// The link to the master: a scroll or (re)activation of the master re-runs
// the active query; a single field's change does not.
class TQLVQueryDataLink : public TDetailDataLink {
 public:
  explicit TQLVQueryDataLink(TQLVQuery* query) : FQuery(query) {}
  TDataSet* GetDetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  TQLVQuery* FQuery;  // owns the link
};

class TQLVQuery : public TQLVDataSet {
 public:
  explicit TQLVQuery(TComponent* owner = nullptr);
  ~TQLVQuery() override;

  // ---- SQL text ----
  TQLVWideStringList& SQL() const { return *FSQL; }
  // A different text closes and unprepares the query first; an equal text
  // changes nothing.
  void SetSQL(const TQLVWideStringList& value);
  // The text as it stood after the last change (after "?" rewriting).
  const std::u16string& Text() const { return FText; }

  // ---- Parameters ----
  TParams& Params() const { return *FParams; }
  // Copies the values of `value`'s parameters by name.
  void SetParams(const TParams& value) { FParams->AssignValues(value); }
  TParam& ParamByName(const std::string& name) const { return FParams->ParamByName(name); }
  uint16_t ParamCount() const;
  // Whether a change of the text rebuilds Params from its ":name" markers.
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }

  // ---- Master ----
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  // "Circular datalinks are not allowed" when this query is linked to the
  // source's dataset already.
  void SetDataSource(TDataSource* value);
  TDataSource* MasterSource() const override { return DataSource(); }
  // For each parameter named like a master field: that field, and this
  // query's field of the name when there is one.
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) const;

  // ---- Running ----
  // A live result (the base table itself) when the statement allows one.
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool value) {
    if (value)
      Prepare();
    else
      UnPrepare();
  }
  // 30141 while open, 30142 for an empty text; holds the database component.
  void Prepare();
  // 30141 while open: the processor owns the cursor the dataset shows.
  void UnPrepare();
  // Runs a script that returns no rows; the dataset must be closed.
  void ExecSQL();
  // While prepared, the processor's count of the last run; otherwise the
  // count kept from the last run that returned no cursor, or -1.
  int32_t RowsAffected() const;
  TQLVSQLProcessor* StmtHandle() const { return FStmtHandle.get(); }

  // ---- Dataset base ----
  // Close, unprepare, and let the database component go.
  void Disconnect() override;
  // Clearing the last flag unprepares first.
  void SetDBFlag(int32_t flag, bool value) override;

 protected:
  TQLVCursor* CreateHandle() override;
  // A prepared query reopens on the result its statement keeps.
  bool KeepsDefinitions() const override { return true; }
  // A query is never searched by key.
  bool UsesKeyBuffers() const override { return false; }
  // Forgets the cursor (the processor owns it) and releases a processor
  // that has no parameters to re-run with.
  void FreeCursorHandle() override;
  bool DatabaseObjectExists(const TQLVDatabase& database) const override;

 private:
  friend class TQLVQueryDataLink;
  void SQLChanged();
  // Rewrites "?" markers; false when the text has none.
  bool ConvertQuestionMarks();
  void SetPreparedState(bool value);
  void PrepareSQL(const char16_t* text);
  // Frees the processor, keeping its row count when the last run returned
  // no cursor.
  void ReleaseProcessor();
  TQLVCursor* ExecuteSQL(bool wantCursor);
  void TakeMasterParams();
  TQLVCursor* RunProcessor(bool wantCursor);
  // Closes and reopens on the master's current record.
  void RefreshParams();

  std::unique_ptr<TQLVWideStringList> FSQL;
  std::unique_ptr<TParams> FParams;
  std::unique_ptr<TQLVQueryDataLink> FDataLink;
  std::unique_ptr<TQLVSQLProcessor> FStmtHandle;
  std::u16string FText;
  bool FPrepared = false;
  int32_t FRowsAffected = -1;
  bool FRequestLive = false;
  bool FParamCheck = true;
  // The processor has run since it was made: its row count means something.
  bool FProcessorRan = false;
  bool FCheckRowsAffected = false;
  bool FDoNotCallFixParam = false;
};

}  // namespace qlv
