// Windows name their parts as the language files address them.
#pragma once

namespace qlv::vault {

template <class T>
T* Named(T* object, const char* name) {
  object->setObjectName(name);
  return object;
}

}  // namespace qlv::vault
