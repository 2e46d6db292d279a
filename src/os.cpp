#include "os.hpp"
#include "fatal.hpp"

namespace os {

std::string require_home_dir() {
    auto home = home_dir();
    if (!home) fail("Could not determine home directory");
    return std::move(*home);
}

}  // namespace os
