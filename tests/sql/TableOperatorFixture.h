// The fixture of the operator tests over real table components: the
// components' unit started in a folder of its own, the in-memory database
// component "db" with t(a integer, b integer, s string(40)) indexed on b,
// and the operators' tables made as table components.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/sql/QLVAOTable.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"
#include "support/DiskDatabaseFiles.h"
#include "ShownRows.h"

namespace qlv::test {

class TTableOperatorTest : public TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    FForm = std::make_unique<TComponent>();
    FDatabase = new TQLVDatabase(FForm.get());
    FDatabase->SetName("db");
    FDatabase->SetDatabaseName("MEMORY");
    FDatabase->SetInMemory(true);
    FDatabase->Open();
  }
  void TearDown() override {
    SetAODatasetFactory(nullptr);
    FForm.reset();
    StopComponentsUnit();
    TDiskTestFolder::TearDown();
  }

  // A closed table component over `name` of "db".
  std::unique_ptr<TQLVTable> Component(const std::u16string& name) {
    auto table = std::make_unique<TQLVTable>();
    table->SetDatabaseName("db");
    table->SetInMemory(true);
    table->SetTableName(name);
    return table;
  }

  // t(a, b, s) with rows (i, b(i), s(i)) for i = 1..n, indexed on b.
  void MakeT(int32_t n, const std::function<int32_t(int32_t)>& b = [](int32_t i) { return 10 * i; },
             const std::function<std::string(int32_t)>& s = [](int32_t) { return std::string("x"); }) {
    auto t = Component(u"t");
    t->FieldDefs().Add("a", ftInteger);
    t->FieldDefs().Add("b", ftInteger);
    t->FieldDefs().Add("s", ftString, 40);
    t->IndexDefs().Add({"ByB", "b", "", "", 0});
    t->CreateTable();
    t->Open();
    TQLVVariant v;
    for (int32_t i = 1; i <= n; ++i) {
      // The component casts the value it is given in place: a fresh one
      // per field.
      t->Insert();
      v.Clear(bftUnknown);
      v.SetAsInteger(i);
      t->SetFieldValue(v, 0, false);
      v.Clear(bftUnknown);
      v.SetAsInteger(b(i));
      t->SetFieldValue(v, 1, false);
      v.Clear(bftUnknown);
      v.SetAsString(s(i));
      t->SetFieldValue(v, 2, false);
      t->Post();
    }
    t->Close();
  }

  // The encrypted (or plain) disk database component `name` on `file` of
  // the test folder, created and open.
  TQLVDatabase* EncryptedDiskDatabase(const std::string& name, const std::string& file, bool encrypted = true) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName(name);
    database->SetDatabaseName(name);
    database->SetDatabaseFileNameAnsi(PathOf(file));
    database->LockParams().SetLockParams(kDiskLockParams);
    if (encrypted) {
      database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
      database->CryptoParams().SetCryptoMode(acmCTS);
      database->CryptoParams().SetPassword("pw");
    }
    database->CreateDatabase();
    database->Open();
    return database;
  }

  std::unique_ptr<TQLVAOTable> Operator(bool requestLive, const std::u16string& name = u"t") {
    return std::make_unique<TQLVAOTable>(nullptr, nullptr, "MEMORY", "", name, u"", true, requestLive, false);
  }

  // The rows of a dataset from its first, columns joined by "|".
  static std::vector<std::string> Rows(TQLVAODataset& dataset) {
    std::vector<std::string> out;
    TQLVVariant v;
    const size_t columns = dataset.VisibleFieldDefs().size();
    for (dataset.First(); !dataset.Eof(); dataset.Next()) {
      std::string line;
      for (size_t c = 0; c < columns; ++c) {
        dataset.GetFieldValue(v, static_cast<int32_t>(c), true);
        line += (c ? "|" : "") + (v.IsNull() ? std::string("NULL") : v.AsString());
      }
      out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<TComponent> FForm;
  TQLVDatabase* FDatabase = nullptr;  // owned by the form
};

}  // namespace qlv::test
