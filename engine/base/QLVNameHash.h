// The engine's name hash.
//
// Every object name (table, field, index, constraint, sequence, view,
// reserved word) is looked up by the CRC-32 (QLVCRC32.h) of its upper-cased
// UTF-16LE text, never by the text itself; a matching hash is then confirmed
// by the names, since two names can share one hash.
#pragma once

#include <cstdint>
#include <string_view>

namespace qlv {

// UpdateCRC32 from 0 over the UTF-16LE bytes of `name`, upper-cased first
// (one code unit at a time, as WideUpperCase) when `upperCase` is set. An
// empty name gives 0.
uint32_t WideNameCRC(std::u16string_view name, bool upperCase);

// The same over 8-bit (Windows-1252) text, upper-cased through the wide
// mapping when `upperCase` is set.
uint32_t AnsiNameCRC(std::string_view name, bool upperCase);

}  // namespace qlv
