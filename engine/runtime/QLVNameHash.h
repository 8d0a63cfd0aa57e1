// CRC-32 and the engine's name hash.
//
// Every object name (table, field, index, constraint, sequence, view,
// reserved word) is looked up by the CRC-32 of its upper-cased UTF-16LE
// text, never by the text itself. The CRC is the reflected EDB88320 table
// step with the start value given by the caller and no inversion before or
// after: UpdateCRC32(0, "abc") is 0xCA6598D0. Data-block checks use the same
// function.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qlv {

// CRC-32 over `length` bytes from `crc` on. A null buffer or a length of 0
// or less gives `crc` back unchanged.
uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t length);
uint32_t UpdateCRC32(uint32_t crc, std::span<const uint8_t> data);

// UpdateCRC32 from 0 over the UTF-16LE bytes of `name`, upper-cased first
// (one code unit at a time, as WideUpperCase) when `upperCase` is set. An
// empty name gives 0.
uint32_t WideNameCRC(std::u16string_view name, bool upperCase);

// The same over 8-bit (Windows-1252) text, upper-cased through the wide
// mapping when `upperCase` is set.
uint32_t AnsiNameCRC(std::string_view name, bool upperCase);

}  // namespace qlv
