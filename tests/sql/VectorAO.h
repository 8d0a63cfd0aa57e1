// Operators built by hand for the operator tests: a leaf over a memory
// table (counting its reads through the table) and a zip of two inputs
// that pairs their rows by position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/QLVRelationalAO.h"
#include "sql/MemoryAODataset.h"

namespace qlv::test {

// Counts operators freed, so that a test sees inputs go.
inline int32_t& FreedOperators() {
  static int32_t freed = 0;
  return freed;
}

class TVectorAO : public TQLVRelationalAO {
 public:
  TVectorAO(std::u16string_view table, std::u16string_view alias, std::unique_ptr<TMemoryAODataset> source,
            TQLVSQLParams* params = nullptr)
      : TQLVRelationalAO(nullptr, params, nullptr, nullptr, table, alias), FSource(std::move(source)) {
    FIsAOTable = true;
    const std::vector<TQLVAOFieldDef>& defs = FSource->Defs();
    for (size_t c = 0; c < defs.size(); ++c) {
      TQLVFieldLink link;
      link.FieldName = defs[c].Name;
      link.OriginalFieldName = defs[c].Name;
      link.TableName = FTableName;
      link.TableAlias = FTableAlias;
      link.FieldType = defs[c].DataType;
      link.FieldSize = defs[c].Size;
      link.Dataset = FSource.get();
      link.FieldNo = static_cast<int32_t>(c);
      link.IsHidden = true;
      AddField(link);
    }
  }
  ~TVectorAO() override { ++FreedOperators(); }

  TMemoryAODataset& Source() { return *FSource; }
  // The row count the operator claims before it runs; -1: the real one.
  int64_t Estimate = -1;

 protected:
  // A leaf inside a tree streams, evaluating its own filter; the root
  // materializes.
  void Materialize() override {
    if (FIsRootAO) TQLVRelationalAO::Materialize();
  }
  void InternalFirst() override {
    FSource->First();
    SkipFiltered();
  }
  void InternalNext() override {
    FSource->Next();
    SkipFiltered();
  }
  bool InternalGetEof() override { return FSource->Eof(); }
  int64_t InternalGetRecordCount() override { return Estimate >= 0 ? Estimate : FSource->RecordCount(); }

 private:
  void SkipFiltered() {
    if (FIsRootAO) return;  // the root checks its filter while it fills
    while (!FSource->Eof() && !CheckFilter()) FSource->Next();
  }

  std::unique_ptr<TMemoryAODataset> FSource;
};

// Row i of the left input beside row i of the right one; its fields are
// the left input's, then the right input's.
class TZipAO : public TQLVRelationalAO {
 public:
  TZipAO(std::unique_ptr<TQLVRelationalAO> left, std::unique_ptr<TQLVRelationalAO> right)
      : TQLVRelationalAO(nullptr, nullptr, std::move(left), std::move(right), u"", u"") {
    for (TQLVRelationalAO* input : {Left(), Right()})
      for (int32_t i = 0; i < input->FieldCount(); ++i) {
        TQLVFieldLink link = input->FieldLink(i);
        link.AO = input;
        link.Dataset = nullptr;
        link.FieldNo = i;
        link.IsHidden = true;
        link.IsExpression = false;
        link.IsAggregate = false;
        link.Expr = nullptr;
        AddField(link);
      }
  }
  ~TZipAO() override { ++FreedOperators(); }

 protected:
  void InternalFirst() override {
    Left()->First();
    Right()->First();
  }
  void InternalNext() override {
    Left()->Next();
    Right()->Next();
  }
  bool InternalGetEof() override { return Left()->ReadEof() || Right()->ReadEof(); }
  int64_t InternalGetRecordCount() override { return Left()->GetRecordCount(); }
};

}  // namespace qlv::test
