// The settings types of the lower layers a program sets on its database
// components (cipher, mode, key and password), for a program that takes
// from the engine only the components and the start-up.
#pragma once

#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
