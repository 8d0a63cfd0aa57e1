// The provider's statements in the engine's dialect: every name the
// provider quoted with "@" on both sides becomes a bracketed name, each
// command ends with ";" and a line break.
#pragma once

#include <string>
#include <string_view>

namespace qlv {

std::u16string ConvertProviderStatement(std::u16string_view sql);

}  // namespace qlv
