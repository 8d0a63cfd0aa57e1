// Ordering and hashing of values.
#include <algorithm>
#include <cstring>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/values/QLVValueConvert.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Values of at most this many bytes add their bytes to their hash.
constexpr int32_t kValueHashBytesLimit = 10;

// Uses only operator<, so one template serves integer, floating and bool operands alike.
template <typename T>
TQLVCompareResult Order(T a, T b) {
  if (a < b) return cmprLower;
  if (b < a) return cmprGreater;
  return cmprEqual;  // also for unordered floats
}

// Returns a view into the caller's bytes, not a copy, so it is valid only while that buffer lives.
// The bytes 'a', 'b', 0, 'c' give a view of length 2, and data without a zero byte gives its full
// size.
std::string_view AnsiText(std::span<const uint8_t> d) {
  const char* p = reinterpret_cast<const char*>(d.data());
  const void* z = std::memchr(p, 0, d.size());
  return {p, z ? static_cast<size_t>(static_cast<const char*>(z) - p) : d.size()};
}

// Texts are read up to their terminator but never past their data.
std::u16string_view WideText(std::span<const uint8_t> d, std::u16string& store) {
  // An odd last byte is dropped: 5 bytes hold 2 code units.
  const size_t units = d.size() / 2;
  const char16_t* p;
  // A char16_t may not be read from an odd address, so misaligned data is first copied into
  // `store`. The view then points into `store`, which the caller has to keep alive and unchanged
  // as long as it uses the view.
  if (reinterpret_cast<uintptr_t>(d.data()) % alignof(char16_t) == 0) {
    p = reinterpret_cast<const char16_t*>(d.data());
  } else {
    store.resize(units);
    std::memcpy(store.data(), d.data(), units * 2);
    p = store.data();
  }
  // Four code units at a time: a word has a zero unit exactly when this
  // bit trick leaves a high bit set in that unit.
  size_t n = 0;
  // For a zero unit, 0x0000 - 1 borrows to 0xFFFF, and the masks leave 0x8000. A unit such as
  // 0x8001 keeps its high bit after the subtraction, but `~w` clears it, so it doesn't count.
  constexpr uint64_t kLow = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
  while (n + 4 <= units) {
    uint64_t w;
    // Only two-byte alignment is assured here, so the eight bytes are loaded with memcpy rather
    // than through a uint64_t pointer.
    std::memcpy(&w, p + n, 8);
    // The test tells that a zero lies somewhere in the word, not where: a borrow can also mark a
    // unit 0x0001 just above the zero one. The single-unit loop below therefore finds the exact
    // place.
    if (((w - kLow) & ~w & kHigh) != 0) break;
    n += 4;
  }
  while (n < units && p[n] != 0) ++n;
  return {p, n};
}

// The collation calls may return any negative or positive number, so only the sign is used.
TQLVCompareResult FromSign(int c) { return c < 0 ? cmprLower : c > 0 ? cmprGreater : cmprEqual; }

// With three-valued logic the null outcomes go to the caller as they are. Without it a null sorts
// below every value and two nulls are equal, which gives a total order where nulls are concerned.
TQLVCompareResult FoldNulls(TQLVCompareResult r, bool trueFalseNullLogic) {
  if (trueFalseNullLogic) return r;
  switch (r) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return r;
  }
}

// Order of two buffers that both hold type `t`.
TQLVCompareResult OrderAs(TQLVBaseFieldType t, std::span<const uint8_t> l, std::span<const uint8_t> r, int32_t n,
                          bool caseInsensitive) {
  switch (t) {
    case bftChar:
    case bftVarchar:
    case bftClob: return CompareAnsiText(AnsiText(l), AnsiText(r), n, caseInsensitive);
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      // These hold aligned copies when the data needs them, and must outlive both views, so they
      // are declared before the call.
      std::u16string sl, sr;
      return CompareWideText(WideText(l, sl), WideText(r, sr), n, caseInsensitive);
    }
    case bftSignedInt8: return Order(LoadValueAs<int8_t>(l), LoadValueAs<int8_t>(r));
    case bftSignedInt16: return Order(LoadValueAs<int16_t>(l), LoadValueAs<int16_t>(r));
    case bftSignedInt32:
    case bftDate:
    case bftTime: return Order(LoadValueAs<int32_t>(l), LoadValueAs<int32_t>(r));
    case bftSignedInt64: return Order(LoadValueAs<int64_t>(l), LoadValueAs<int64_t>(r));
    case bftUnsignedInt8: return Order(LoadValueAs<uint8_t>(l), LoadValueAs<uint8_t>(r));
    case bftUnsignedInt16: return Order(LoadValueAs<uint16_t>(l), LoadValueAs<uint16_t>(r));
    case bftUnsignedInt32: return Order(LoadValueAs<uint32_t>(l), LoadValueAs<uint32_t>(r));
    case bftSingle: return Order(LoadValueAs<float>(l), LoadValueAs<float>(r));
    case bftDouble:
    case bftCurrency: return Order(LoadValueAs<double>(l), LoadValueAs<double>(r));
    case bftExtended: return Order(LoadExtendedValue(l), LoadExtendedValue(r));
    // The first four bytes decide and the next four break a tie. A buffer shorter than 8 bytes
    // counts as having 0 in the second part.
    case bftDateTime: {
      const TQLVCompareResult d = Order(LoadValueAs<int32_t>(l), LoadValueAs<int32_t>(r));
      if (d != cmprEqual) return d;
      return Order(l.size() >= 8 ? LoadValueAs<int32_t>(l.subspan(4)) : 0,
                   r.size() >= 8 ? LoadValueAs<int32_t>(r.subspan(4)) : 0);
    }
    // Both sides are reduced to bool first, so stored values 1 and -1 are equal.
    case bftLogical: return Order(LoadValueAs<int16_t>(l) != 0, LoadValueAs<int16_t>(r) != 0);
    default: RaiseQLV(30047, msg::SUnknownDataType, {std::string(BaseFieldTypeToSQLName(t))});
  }
}

// A range test on ordinals, so it depends on the order in which the enum declares its types.
bool IsPlainText(TQLVBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }

// The type two values are ordered in. A currency amount meets a number as
// currency on either side: the number's type, which the common type gives
// for a currency on the left, would cut 2.5 to 2 and make it equal to 2.
TQLVBaseFieldType ComparisonType(TQLVBaseFieldType left, TQLVBaseFieldType right) {
  // The common type depends on which operand comes first, so the lookup is tried with the currency
  // on the right. Only a bftCurrency answer is taken; otherwise the plain lookup below decides,
  // and its bftUnknown is reported by Compare.
  if (left == bftCurrency && GetCommonBaseFieldType(right, left) == bftCurrency) return bftCurrency;
  return GetCommonBaseFieldType(left, right);
}

// Present in the sense of the large-value test: a buffer and a clear null flag.
bool Present(const TQLVVariant& v) { return v.PData() != nullptr && v.NullFlag() == 0; }

// Call this only when at least one side is null; with both flags false it would answer
// cmprRightNull.
TQLVCompareResult NullResult(bool leftNull, bool rightNull) {
  if (leftNull && rightNull) return cmprBothNull;
  return leftNull ? cmprLeftNull : cmprRightNull;
}

}  // namespace

// A negative `n` compares whole texts. Otherwise both are cut to at most `n` bytes: with n = 3,
// "abcdef" and "abc" both become "abc". A text shorter than `n` stays whole.
TQLVCompareResult CompareAnsiText(std::string_view a, std::string_view b, int32_t n, bool caseInsensitive) {
  if (n >= 0) {
    a = a.substr(0, std::min<size_t>(a.size(), static_cast<size_t>(n)));
    b = b.substr(0, std::min<size_t>(b.size(), static_cast<size_t>(n)));
  }
  return FromSign(CompareAnsi(a, b, caseInsensitive));
}

// The limit counts UTF-16 code units here, so a surrogate pair uses up two of them.
TQLVCompareResult CompareWideText(std::u16string_view a, std::u16string_view b, int32_t n, bool caseInsensitive) {
  if (n >= 0) {
    a = a.substr(0, std::min<size_t>(a.size(), static_cast<size_t>(n)));
    b = b.substr(0, std::min<size_t>(b.size(), static_cast<size_t>(n)));
  }
  return FromSign(CompareWide(a, b, caseInsensitive));
}

// Tries the direct path for equal fixed-size types, then the large-value-against-text path, then
// conversion to a common type. Null outcomes are folded once, at the end; the direct path needs no
// folding because it requires both values present.
TQLVCompareResult TQLVVariant::Compare(const TQLVVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                                       bool partialKey) const {
  const TQLVBaseFieldType lt = FDataType;
  const TQLVBaseFieldType rt = value.FDataType;
  // Fast path: two present fixed-size values of one type.
  if (lt == rt && FIsNull == 0 && value.FIsNull == 0 && FPData != nullptr && value.FPData != nullptr) {
    switch (lt) {
      case bftSignedInt32:
      case bftDate:
      case bftTime:
        // A buffer too short for its type is not decoded here but falls through to the general
        // path.
        if (FDataSize >= 4 && value.FDataSize >= 4) {
          const auto a = DecodeFixed<int32_t>(FPData), b = DecodeFixed<int32_t>(value.FPData);
          return a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
        }
        break;
      case bftSignedInt64:
        if (FDataSize >= 8 && value.FDataSize >= 8) {
          const auto a = DecodeFixed<int64_t>(FPData), b = DecodeFixed<int64_t>(value.FPData);
          return a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
        }
        break;
      case bftDouble:
      case bftCurrency:
        if (FDataSize >= 8 && value.FDataSize >= 8) {
          const auto a = DecodeFixed<double>(FPData), b = DecodeFixed<double>(value.FPData);
          // A NaN on either side fails both tests and gives cmprEqual, the same answer as Order.
          return a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
        }
        break;
      default: break;
    }
  }

  TQLVCompareResult result;
  // The large value has to be the receiver of the call, so when it is the right operand the roles
  // are swapped and `true` asks for the result in the original left-to-right order.
  if (Present(value) && FIsNull == 0 && value.IsBlob() && IsPlainText(lt)) {
    result = value.CompareMemoAndAnsiString(true, *this, trueFalseNullLogic, caseInsensitive, partialKey);
  } else if (Present(*this) && value.FIsNull == 0 && IsBlob() && IsPlainText(rt)) {
    result = CompareMemoAndAnsiString(false, value, trueFalseNullLogic, caseInsensitive, partialKey);
  } else {
    // A partial key is measured by the right operand: "Smith" against "Sm" compares 2 characters
    // and is equal, while "Sm" against "Smith" compares up to 5 and is lower.
    const int32_t n = partialKey ? value.StrLen() : -1;
    const bool ln = IsNull(), rn = value.IsNull();
    if (ln || rn) {
      result = NullResult(ln, rn);
    } else if (lt == rt) {
      result = OrderAs(lt, Data(), value.Data(), n, caseInsensitive);
    } else {
      const TQLVBaseFieldType t = ComparisonType(lt, rt);
      if (t == bftUnknown)
        RaiseQLV(30044, msg::SCannotCompareIncompatible,
                 {std::string(BaseFieldTypeToSQLName(lt)), std::string(BaseFieldTypeToSQLName(rt))});
      // The converted bytes live in these buffers and `l` and `r` may point into them, so they
      // have to last until OrderAs returns.
      TQLVValueBuffer lc, rc;
      std::span<const uint8_t> l = Data(), r = value.Data();
      // Text of the same kind as the common type is left in place, since OrderAs can read its
      // bytes directly.
      if (lt != t && !IsSameStringKind(lt, t)) {
        ConvertBaseFieldTypeValue(l, lt, t, lc);
        l = lc.Bytes();
      }
      if (rt != t && !IsSameStringKind(rt, t)) {
        ConvertBaseFieldTypeValue(r, rt, t, rc);
        r = rc.Bytes();
      }
      if (l.data() == nullptr || r.data() == nullptr) RaiseQLV(30140, msg::SValueIsNull);
      result = OrderAs(t, l, r, n, caseInsensitive);
    }
  }
  return FoldNulls(result, trueFalseNullLogic);
}

// The receiver is the large value and `str` the plain text; both are ordered as the text's type.
// The null logic flag is not applied here, because Compare folds the result it gets back.
TQLVCompareResult TQLVVariant::CompareMemoAndAnsiString(bool reverseResult, const TQLVVariant& str,
                                                        bool /*trueFalseNullLogic*/, bool caseInsensitive,
                                                        bool partialKey) const {
  // The limit is the text's length, whichever side the text stands on.
  const int32_t n = partialKey ? str.StrLen() : -1;
  const TQLVBaseFieldType t = str.FDataType;
  const bool memoNull = IsNull(), strNull = str.IsNull();
  // Null results name sides as the caller sees them: with reverseResult set, a null large value
  // yields cmprRightNull.
  const bool leftNull = reverseResult ? strNull : memoNull;
  const bool rightNull = reverseResult ? memoNull : strNull;
  if (leftNull || rightNull) return NullResult(leftNull, rightNull);
  // The large value gets a terminator of the text's width; a large text of
  // the other width is first turned into the text's width.
  const bool wideText = IsWideStringBaseFieldType(t);
  const int32_t term = wideText ? 2 : 1;
  std::span<const uint8_t> content = Data();
  // Declared outside the branches because `content` points into one of them after a conversion.
  std::string ansi;
  std::u16string wide;
  if (FDataType == bftWideClob && !wideText) {
    std::u16string store;
    ansi = WideToAnsi(WideText(content, store));
    content = {reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()};
  } else if (FDataType == bftClob && wideText) {
    wide = AnsiToWide(AnsiText(content));
    content = {reinterpret_cast<const uint8_t*>(wide.data()), wide.size() * 2};
  }
  TQLVValueBuffer copy;
  // Room for the terminator is added in bytes: three ANSI characters take 3 + 1 = 4, three wide
  // ones 6 + 2 = 8.
  uint8_t* p = copy.Allocate(static_cast<int32_t>(content.size()) + term);
  if (!content.empty()) std::memcpy(p, content.data(), content.size());
  std::memset(p + content.size(), 0, static_cast<size_t>(term));
  const std::span<const uint8_t> memo = copy.Bytes();
  const std::span<const uint8_t> text = str.Data();
  return reverseResult ? OrderAs(t, text, memo, n, caseInsensitive) : OrderAs(t, memo, text, n, caseInsensitive);
}

// Hashes stored bytes, with no regard to Compare's rules: 0.0 and -0.0 compare equal but are
// hashed from different bytes, as are texts that differ only in case. Non-blob text is hashed over
// StrLen characters, so bytes behind that length have no effect.
uint32_t TQLVVariant::GetBinaryHash() const {
  if (FIsNull != 0) return kNullHash;
  if (FPData == nullptr) return kHashSeed;
  int32_t len;
  if (IsBlob() || !IsStringBaseFieldType(FDataType))
    len = FDataSize;
  else if (IsWideStringBaseFieldType(FDataType))
    len = 2 * StrLen();
  else
    len = StrLen();
  // An empty value shares the seed with one that has no buffer.
  if (len <= 0) return kHashSeed;
  uint32_t h = UpdateCRC32(kHashSeed, FPData, len);
  // Short values add their byte sum to the CRC, wrapping at 32 bits: the bytes 1, 0, 0, 0 add 1.
  if (len <= kValueHashBytesLimit)
    for (int32_t i = 0; i < len; ++i) h += FPData[i];
  return h;
}

}  // namespace qlv
