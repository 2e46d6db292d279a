#pragma once

#include <string>

// What the client prints, byte for byte.
namespace support {

extern const std::string usage;
extern const std::string login_prompt;
extern const std::string invalid_config;
extern const std::string missing_key;

}  // namespace support
