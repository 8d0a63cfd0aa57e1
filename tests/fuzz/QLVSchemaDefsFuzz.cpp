// Every schema definition and collection from its stream. What loads saves
// back to the bytes it came from (where a stream has looser forms, to bytes
// that load back and save the same), copies by Assign to the same bytes, and
// is found by its own name. A field collection that loads lays out a record
// that holds its fields and takes its defaults within its bounds.
#include <cstring>
#include <memory>
#include <type_traits>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVMetaObjectDefs.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "tests/support/CheckBounds.h"

namespace qlv::fuzz {

namespace {

// Versions of the file format a field stream may come from: before and
// from the one that gave varchar fields BLOB settings.
constexpr double kVersions[] = {0, 2.0, kVarcharBLOBSettingsVersion, 3.0};

// Every definition is found by its own name: the first of that name.
void CheckLookups(const TQLVMetaObjectDefs& defs) {
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQLVMetaObjectDef* def = defs.GetDef(i);
    const int32_t found = defs.GetDefNumberByName(def->Name());
    Expect(found >= 0 && found <= i, "a definition is found by its name");
    Expect(SameObjectName(defs.GetDef(found)->Name(), def->Name()), "a name finds a definition of that name");
    TQLVMetaObjectDef fresh;
    fresh.SetName(def->Name());
    Expect(fresh.NameCRC() == def->NameCRC(), "a loaded name carries the hash of its name");
  }
}

// The record a loaded field collection describes: offsets one after
// another behind the null bitmap, defaults written inside it.
void CheckRecordLayout(TQLVFieldDefs& fields) {
  fields.RecalcFieldOffsets();
  const int32_t size = fields.GetMemoryRecordBufferSize();
  int64_t next = fields.NullBitmapSize();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQLVFieldDef* f = fields.GetDef(i);
    Expect(f->FMemoryOffset == next && f->FMemoryDataSize > 0, "fields lie one after another");
    next += f->FMemoryDataSize;
  }
  Expect(next == size, "the record is the bitmap and the fields");
  constexpr int32_t kLargestRecordTried = 1 << 20;
  if (size > kLargestRecordTried) return;
  // Exactly the record's size, so that a write beyond it is a report.
  std::vector<uint8_t> record(static_cast<size_t>(size), 0xFF);
  try {
    fields.ApplyDefaultValuesToRecordBuffer(record.data());
  } catch (const EQLVException&) {
    // a default that does not convert to its field's type
  }
}

// A definition or a collection, behind one face.
class TSubject {
 public:
  virtual ~TSubject() = default;
  virtual void Load(TStream& stream) = 0;
  virtual void Save(TStream& stream) const = 0;
  // Copies `source`, a subject of the same kind; false when the kind
  // refuses the copy (a collection with two definitions of one name).
  virtual bool CopyFrom(const TSubject& source) = 0;
  // The checks of a loaded subject beyond its stream.
  virtual void Check() = 0;
};

template <typename T>
class TSubjectOf : public TSubject {
 public:
  explicit TSubjectOf(double version) {
    if constexpr (requires { FObject.FEngineVersion; }) FObject.FEngineVersion = version;
  }
  void Load(TStream& stream) override { FObject.LoadFromStream(stream); }
  void Save(TStream& stream) const override { FObject.SaveToStream(stream); }
  bool CopyFrom(const TSubject& source) override {
    try {
      FObject.Assign(static_cast<const TSubjectOf&>(source).FObject);
    } catch (const EQLVException& e) {
      Expect(e.NativeError() == 10424, "a copy is refused only for a repeated name");
      return false;
    }
    return true;
  }
  void Check() override {
    if constexpr (std::is_base_of_v<TQLVMetaObjectDefs, T>) CheckLookups(FObject);
    if constexpr (std::is_same_v<T, TQLVFieldDefs>) CheckRecordLayout(FObject);
  }

 private:
  T FObject;
};

struct Kind {
  std::unique_ptr<TSubject> (*make)(double version);
  // The saved bytes are the loaded ones: no looser form of the stream (a
  // flag byte read as true, a value of no size read as a null) can occur.
  bool exact;
};

template <typename T>
std::unique_ptr<TSubject> Make(double version) {
  return std::make_unique<TSubjectOf<T>>(version);
}

constexpr Kind kKinds[] = {
    {Make<TQLVFieldDef>, false},
    {Make<TQLVIndexDef>, true},
    {Make<TQLVConstraintDefNotNull>, true},
    {Make<TQLVConstraintDefCheck>, false},
    {Make<TQLVConstraintDefUnique>, true},
    {Make<TQLVConstraintDefPrimary>, true},
    {Make<TQLVConstraintDefForeignKeyAction>, true},
    {Make<TQLVConstraintDefForeignKey>, true},
    {Make<TQLVSequenceDef>, true},
    {Make<TQLVViewDef>, false},
    {Make<TQLVFieldDefs>, false},
    {Make<TQLVIndexDefs>, true},
    {Make<TQLVConstraintDefs>, false},
    {Make<TQLVViewDefs>, false},
};

// The base and sequence collections keep only the count they read and
// save the definitions they hold: none.
void CheckCountOnly(std::span<const uint8_t> bytes, bool sequences) {
  std::unique_ptr<TQLVMetaObjectDefs> defs =
      sequences ? std::make_unique<TQLVSequenceDefs>() : std::make_unique<TQLVMetaObjectDefs>();
  TQLVMetaObjectDefs& d = *defs;
  TQLVMemoryStream in;
  Fill(in, bytes);
  try {
    d.LoadFromStream(in);
  } catch (const EQLVException&) {
    int32_t stored = 0;
    if (bytes.size() >= 4) std::memcpy(&stored, bytes.data(), 4);
    Expect(bytes.size() < 4 || stored < 0, "a count-only collection fails only on a short stream or a negative count");
    return;
  }
  int32_t count;
  std::memcpy(&count, bytes.data(), 4);
  Expect(d.FLoadedItemCount == count && d.Count() == 0, "a count-only collection keeps the count it read");
  const Bytes saved = Saved([&](TStream& s) { d.SaveToStream(s); });
  Expect(saved == Bytes(4, 0), "a count-only collection saves the definitions it holds");
}

Bytes SavedSubject(const TSubject& subject) {
  return Saved([&](TStream& s) { subject.Save(s); });
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  auto add = [&](uint8_t kind, uint8_t version, const Bytes& stream) {
    Bytes b{kind, version};
    Put(b, stream);
    seeds.push_back(b);
  };
  const double version = kVersions[3];

  TQLVFieldDefs fields;
  fields.FEngineVersion = version;
  TQLVFieldDef* id = fields.AddCreated();
  id->SetName(u"ID");
  id->SetFieldDefDataType(aftAutoIncInteger, 0);
  TQLVFieldDef* name = fields.AddCreated();
  name->SetName(u"NAME");
  name->SetFieldDefDataType(aftString, 40);
  name->FDefaultValue.SetAsString("none");
  TQLVFieldDef* memo = fields.AddCreated();
  memo->SetName(u"NOTES");
  memo->SetFieldDefDataType(aftMemo, 0);
  TQLVFieldDef* amount = fields.AddCreated();
  amount->SetName(u"AMOUNT");
  amount->SetFieldDefDataType(aftCurrency, 0);
  amount->FDefaultValue.SetAsCurrency(1.5);
  add(10, 3, Saved([&](TStream& s) { fields.SaveToStream(s); }));
  name->FEngineVersion = version;
  add(0, 3, Saved([&](TStream& s) { name->SaveToStream(s); }));

  TQLVIndexDefs indexes;
  TQLVIndexDef* pk = indexes.AddCreated();
  pk->SetName(u"PK_ENTRIES");
  pk->FPrimary = pk->FUnique = 1;
  pk->AssignByNames({"ID", "NAME"}, {"ASC", "DESC"}, {"CASE", "NO_CASE"});
  add(11, 0, Saved([&](TStream& s) { indexes.SaveToStream(s); }));

  TQLVConstraintDefs constraints;
  TQLVConstraintDefNotNull* nn = constraints.AddNotNull();
  nn->SetName(u"NN_NAME");
  nn->SetNames(u"NAME");
  TQLVConstraintDefCheck* check = constraints.AddCheck();
  check->SetName(u"CHK_AMOUNT");
  check->SetNames(u"AMOUNT");
  test::SetCheckMin(*check, [](TQLVVariant& v) { v.SetAsInteger(0); });
  test::SetCheckMax(*check, [](TQLVVariant& v) { v.SetAsDouble(1e6); });
  TQLVConstraintDefPrimary* primary = constraints.AddPK();
  primary->SetName(u"PK");
  primary->FIndexName = u"PK_ENTRIES";
  primary->Columns = {{u"ID", 1}};
  TQLVConstraintDefForeignKeyAction* fk = constraints.AddFKAction();
  fk->SetName(u"FK_OWNER");
  fk->FReferencedTableName = u"USERS";
  fk->FDeleteAction = cfkaCascade;
  fk->Columns = {{u"OWNER", 3}};
  add(12, 0, Saved([&](TStream& s) { constraints.SaveToStream(s); }));
  add(6, 0, Saved([&](TStream& s) { fk->SaveToStream(s); }));

  TQLVSequenceDef sequence;
  sequence.SetName(u"GEN_ID");
  sequence.FIncrement = -2;
  add(8, 0, Saved([&](TStream& s) { sequence.SaveToStream(s); }));

  TQLVViewDefs views;
  TQLVWideStringList children, columns;
  children.Add(u"ENTRIES");
  columns.Add(u"N");
  views.Add(
      std::make_unique<TQLVViewDef>(u"V_NAMES", u"SELECT NAME FROM ENTRIES", children, &columns, true, u"names only"));
  add(13, 0, Saved([&](TStream& s) { views.SaveToStream(s); }));
  add(14, 0, Saved([&](TStream& s) { WriteStreamInt32(3, s, 0); }));
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  constexpr size_t kKindCount = std::size(kKinds);
  const size_t kindNo = in.Byte() % (kKindCount + 2);
  const double version = kVersions[in.Byte() % std::size(kVersions)];
  const auto bytes = in.Rest();
  if (kindNo >= kKindCount) {
    CheckCountOnly(bytes, kindNo == kKindCount);
    return;
  }
  const Kind& kind = kKinds[kindNo];
  TQLVMemoryStream stream;
  Fill(stream, bytes);
  const std::unique_ptr<TSubject> loaded = kind.make(version);
  try {
    loaded->Load(stream);
  } catch (const EQLVException&) { return; }
  const auto used = static_cast<size_t>(stream.Position());
  Expect(used <= bytes.size(), "a load reads no more than the stream holds");

  const Bytes saved = SavedSubject(*loaded);
  if (kind.exact) Expect(saved == Bytes(bytes.begin(), bytes.begin() + used), "a definition saves back to its bytes");
  TQLVMemoryStream back;
  Fill(back, saved);
  const std::unique_ptr<TSubject> again = kind.make(version);
  again->Load(back);
  Expect(back.Position() == static_cast<int64_t>(saved.size()), "saved definitions load back whole");
  Expect(SavedSubject(*again) == saved, "saved definitions load back equal");

  const std::unique_ptr<TSubject> copy = kind.make(version);
  if (copy->CopyFrom(*loaded)) Expect(SavedSubject(*copy) == saved, "a copy saves like its source");
  loaded->Check();
}

}  // namespace qlv::fuzz
