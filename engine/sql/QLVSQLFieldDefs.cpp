/*
 * Copies column definitions, singly or as a list, so that a statement's copy shares nothing with
 * its source. Each property travels with its flag, which keeps "not written" distinct from a
 * written zero or False.
 */
#include "engine/sql/QLVSQLFieldDefs.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

// The null check comes first, so a failed call leaves this definition unchanged. Values are copied
// even when their flag is off; a new property needs both its lines here, or copies lose it.
void TSQLFieldDef::Assign(const TSQLFieldDef* source) {
  if (source == nullptr) RaiseQLV(12187, msg::SNilPointer);
  FieldName = source->FieldName;
  newFieldType = source->newFieldType;
  FieldType = source->FieldType;
  newLength = source->newLength;
  Length = source->Length;
  newRequired = source->newRequired;
  Required = source->Required;
  newAutoincIncrement = source->newAutoincIncrement;
  AutoincIncrement = source->AutoincIncrement;
  newAutoincLastValue = source->newAutoincLastValue;
  AutoincLastValue = source->AutoincLastValue;
  newAutoincMinValue = source->newAutoincMinValue;
  AutoincMinValue = source->AutoincMinValue;
  newAutoincMaxValue = source->newAutoincMaxValue;
  AutoincMaxValue = source->AutoincMaxValue;
  newAutoincCycled = source->newAutoincCycled;
  AutoincCycled = source->AutoincCycled;
  newBlobBlockSize = source->newBlobBlockSize;
  BlobBlockSize = source->BlobBlockSize;
  newBlobCompressionAlgorithm = source->newBlobCompressionAlgorithm;
  BlobCompressionAlgorithm = source->BlobCompressionAlgorithm;
  newBlobCompressionMode = source->newBlobCompressionMode;
  BlobCompressionMode = source->BlobCompressionMode;
  newDefaultValue = source->newDefaultValue;
  DefaultValue.Assign(&source->DefaultValue, true);
  newMinValue = source->newMinValue;
  MinValue.Assign(&source->MinValue, true);
  newMaxValue = source->newMaxValue;
  MaxValue.Assign(&source->MaxValue, true);
  newPrimaryKey = source->newPrimaryKey;
  PrimaryKey = source->PrimaryKey;
  newUnique = source->newUnique;
  Unique = source->Unique;
}

// Each definition has its own allocation, so the returned reference survives later additions,
// until Clear or the list's end.
TSQLFieldDef& TSQLFieldDefs::AddCreated() { return *FList.emplace_back(std::make_unique<TSQLFieldDef>()); }

void TSQLFieldDefs::Assign(const TSQLFieldDefs& source) {
  // Runs before `source` is read, so `source` must be another list.
  Clear();
  for (const auto& def : source.FList) AddCreated().Assign(def.get());
}

}  // namespace qlv
