// Storing an engine value into a dataset field: the one way INSERT and
// UPDATE write a value into the record being edited.
#pragma once

namespace qlv {

class TField;
class TQLVVariant;

// nullptr raises 30359; a null value clears the field. Dates and times go
// in as date-times, large integers as 64-bit integers, fixed bytes as raw
// data (cut or zero-padded to the field's size), BLOB and memo fields
// through a write stream of the field's dataset (a text up to its
// terminating zero; wide text into a memo in Windows-1252, '?' for what the
// code page lacks), anything else as a platform variant.
void AssignVariantToField(const TQLVVariant* value, TField& field);

}  // namespace qlv
