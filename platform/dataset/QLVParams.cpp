/*
 * Keeps each parameter's value as a variant beside a declared data type, and turns named markers
 * in SQL text into "?". The setters end in Set, which settles the data type; the readers ignore
 * that type and convert by what the variant holds. AsWideString, AsBytes and the number parsing
 * build on AsString. ParseSQL creates parameters of unknown type, which take one from a value
 * bound later, and AssignValues carries values over by name.
 */
#include "platform/dataset/QLVParams.h"

#include <cmath>

#include "platform/dataset/QLVComponent.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/dataset/QLVFieldDefs.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Null, unassigned and variant arrays fall to ftUnknown, so an untyped parameter stays untyped
// when bound to null.
TFieldType TypeOfVariant(uint16_t varType) {
  switch (varType) {
    case varSmallint: return ftSmallint;
    case varInteger: return ftInteger;
    case varShortInt: return ftShortint;
    case varByte: return ftByte;
    case varWord: return ftWord;
    case varLongWord: return ftLongWord;
    case varInt64: return ftLargeint;
    case varSingle: return ftSingle;
    case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varString: return ftString;
    case varOleStr:
    case varUString: return ftWideString;
    case varByteArray: return ftBlob;
    default: return ftUnknown;
  }
}

// Types a setter's value may keep when the parameter was declared so: a
// memo stays a memo when given text, a BLOB stays a BLOB when given bytes.
bool SameKind(TFieldType declared, TFieldType given) {
  // Kind 0 has no relatives and matches only the same type: ftSmallint given ftInteger becomes
  // ftInteger, while ftMemo given ftString (both kind 1) stays ftMemo.
  const auto kind = [](TFieldType type) {
    switch (type) {
      case ftString:
      case ftFixedChar:
      case ftMemo:
      case ftFmtMemo: return 1;
      case ftWideString:
      case ftFixedWideChar:
      case ftWideMemo: return 2;
      case ftBytes:
      case ftVarBytes:
      case ftBlob:
      case ftGraphic:
      case ftTypedBinary: return 3;
      default: return 0;
    }
  };
  return declared == given || (kind(declared) != 0 && kind(declared) == kind(given));
}

}  // namespace

// ---------------------------------------------------------------- TParam

void TParam::Clear() {
  FValue = TQLVPlatformVariant::Null();
  FBound = false;
}

void TParam::Set(TFieldType type, TQLVPlatformVariant value) {
  if (!SameKind(FDataType, type)) FDataType = type;
  FValue = std::move(value);
  FBound = true;
}

void TParam::SetAsVariant(const TQLVPlatformVariant& value) {
  // A declared type goes back to Set unchanged, so text bound to an ftInteger parameter stays text
  // in FValue and is converted only when read.
  Set(FDataType == ftUnknown ? TypeOfVariant(value.VarType()) : FDataType, value);
}
void TParam::SetAsString(const std::string& value) { Set(ftString, TQLVPlatformVariant::String(value)); }
void TParam::SetAsWideString(const std::u16string& value) { Set(ftWideString, TQLVPlatformVariant::UString(value)); }
void TParam::SetAsInteger(int32_t value) { Set(ftInteger, TQLVPlatformVariant::Integer(value)); }
void TParam::SetAsFloat(double value) { Set(ftFloat, TQLVPlatformVariant::Double(value)); }
void TParam::SetAsBoolean(bool value) { Set(ftBoolean, TQLVPlatformVariant::Boolean(value)); }
void TParam::SetAsBytes(std::vector<uint8_t> value) { Set(ftBytes, TQLVPlatformVariant::ByteArray(std::move(value))); }

void TParam::AssignValue(const TParam& source) {
  FDataType = source.FDataType;
  FParamType = source.FParamType;
  FValue = source.FValue;
  FBound = source.FBound;
}

std::string TParam::AsString() const {
  switch (FValue.VarType()) {
    case varEmpty:
    case varNull: return {};
    case varString: return FValue.Ansi();
    case varOleStr:
    case varUString: return WideToAnsi(FValue.Wide());
    case varBoolean: return FValue.Bool() ? "True" : "False";
    case varSingle:
    case varDouble:
    case varDate: {
      double v = FValue.Float();
      // Below 1e15 the cast fits int64_t, so 3.0 reads "3"; other values get the six decimals of
      // std::to_string, 2.5 giving "2.500000".
      if (std::fabs(v) < 1e15 && v == std::trunc(v)) return std::to_string(static_cast<int64_t>(v));
      return std::to_string(v);
    }
    case varByteArray: return std::string(FValue.Bytes().begin(), FValue.Bytes().end());
    case varVariantArray: return {};
    default: return std::to_string(FValue.Int());
  }
}

std::u16string TParam::AsWideString() const {
  if (FValue.VarType() == varOleStr || FValue.VarType() == varUString) return FValue.Wide();
  return AnsiToWide(AsString());
}

int32_t TParam::AsInteger() const {
  switch (FValue.VarType()) {
    case varEmpty:
    case varNull: return 0;
    case varBoolean: return FValue.Bool() ? 1 : 0;
    case varSingle:
    case varDouble:
    // Clamped before rounding so that the result fits: 3e10 gives 2147483647. llround takes halves
    // away from zero, 2.5 to 3 and -2.5 to -3.
    case varDate: return static_cast<int32_t>(std::llround(std::fmax(std::fmin(FValue.Float(), INT32_MAX), INT32_MIN)));
    case varString:
    case varOleStr:
    case varUString:
    case varByteArray:
    case varVariantArray: {
      std::string text = AsString();
      try {
        size_t used = 0;
        long long v = std::stoll(text, &used);
        // The whole text must be a number in range: "12a" stops at used = 2 of 3 and is refused.
        // Text that makes stoll throw ends in the same error below.
        if (used == text.size() && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
      } catch (const std::exception&) {}
      DatabaseError(TDatabaseErrorText::InvalidValue, nullptr, text, FName);
    }
    default: return static_cast<int32_t>(FValue.Int());
  }
}

double TParam::AsFloat() const {
  switch (FValue.VarType()) {
    case varSingle:
    case varDouble:
    case varDate: return FValue.Float();
    // Currency is held scaled by 10,000, so 12500 reads 1.25.
    case varCurrency: return static_cast<double>(FValue.Int()) / 10000.0;
    case varString:
    case varOleStr:
    case varUString: {
      std::string text = AsString();
      try {
        size_t used = 0;
        double v = std::stod(text, &used);
        if (used == text.size()) return v;
      } catch (const std::exception&) {}
      DatabaseError(TDatabaseErrorText::InvalidValue, nullptr, text, FName);
    }
    default: return static_cast<double>(AsInteger());
  }
}

bool TParam::AsBoolean() const {
  if (FValue.VarType() == varBoolean) return FValue.Bool();
  // Text is true only when it spells "true" in whatever case, which fits the "True" AsString
  // writes. Numbers go through AsInteger, so 0.4 rounds to 0 and is false.
  if (FValue.VarType() == varString || FValue.VarType() == varOleStr || FValue.VarType() == varUString)
    return AnsiUpperCase(AsString()) == "TRUE";
  return AsInteger() != 0;
}

std::vector<uint8_t> TParam::AsBytes() const {
  if (FValue.VarType() == varByteArray) return FValue.Bytes();
  std::string text = AsString();
  return std::vector<uint8_t>(text.begin(), text.end());
}

// ---------------------------------------------------------------- TParams

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  // Each parameter has its own allocation, so the reference stays valid while FItems grows, until
  // Clear. Equal names are not refused; FindParam then answers the first.
  FItems.push_back(std::make_unique<TParam>(name, type, paramType));
  return *FItems.back();
}

TParam* TParams::FindParam(const std::string& name) const {
  for (const auto& p : FItems)
    if (SameDefName(p->Name(), name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseError(TDatabaseErrorText::ParamNotFound, LOwner, name);
  return *p;
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& p : source.FItems)
    if (TParam* mine = FindParam(p->Name())) mine->AssignValue(*p);
}

namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values; bytes from 0x80 up
// count, so a UTF-8 letter is not cut apart.
bool IsNameChar(unsigned char c) { return c == '_' || std::isalnum(c) != 0 || c >= 0x80; }

bool IsNameQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The end of the quoted text opening at `open` (one past its closing
// quote), its inner text with doubled quotes made single in `text`;
// npos when it never closes.
size_t ReadQuotedName(const std::string& sql, size_t open, std::string& text) {
  const char quote = sql[open];
  text.clear();
  for (size_t i = open + 1; i < sql.size(); ++i) {
    if (sql[i] != quote) {
      text += sql[i];
    } else if (i + 1 < sql.size() && sql[i + 1] == quote) {
      // In 'a''b' the quote at index 2 has another behind it: one is kept, the second skipped, and
      // the text becomes a'b with 6 as the end.
      text += quote;
      ++i;
    } else {
      return i + 1;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
  std::string out;
  out.reserve(sql.size());
  std::vector<std::string> names;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      // A doubled quote needs no special case: 'it''s' is read as two literals in a row and copied
      // unchanged.
      size_t end = sql.find(close, i + 1);
      if (end == std::string::npos) DatabaseError(TDatabaseErrorText::UnterminatedQuote, LOwner, sql);
      out.append(sql, i, end - i + 1);
      i = end + 1;
      continue;
    }
    // Both colons are consumed at once; otherwise the second one in "::x" would start a parameter
    // x.
    if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      out += ':';  // "::" stands for one colon
      i += 2;
      continue;
    }
    if (c == ':' && i + 1 < sql.size() && IsNameQuote(sql[i + 1])) {
      std::string name;
      const size_t end = ReadQuotedName(sql, i + 1, name);
      if (end == std::string::npos) DatabaseError(TDatabaseErrorText::UnterminatedQuote, LOwner, sql);
      if (name.empty()) {
        out.append(sql, i, end - i);  // no name, no parameter
      } else {
        names.push_back(std::move(name));
        out += '?';
      }
      i = end;
      continue;
    }
    if (c == ':' && i + 1 < sql.size() && IsNameChar(static_cast<unsigned char>(sql[i + 1]))) {
      size_t end = i + 1;
      while (end < sql.size() && IsNameChar(static_cast<unsigned char>(sql[end]))) ++end;
      // Repeats are collected too: "a=:x or b=:X" becomes "a=? or b=?" with two names, of which
      // the loop below makes one parameter.
      names.push_back(sql.substr(i + 1, end - i - 1));
      out += '?';
      i = end;
      continue;
    }
    // A colon with no name behind it also ends up here and is copied as it stands.
    out += c;
    ++i;
  }
  // Parameters are added only after the whole text was read, so an unterminated quote leaves the
  // list untouched. Existing parameters are kept with their values.
  if (doCreate)
    for (const std::string& name : names)
      if (FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptInput);
  return out;
}

}  // namespace qlv
