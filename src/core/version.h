// The running patcher's version: releases and self-updates are judged against it.
#pragma once

#include <cstdint>

#include "build_settings.h"

namespace valmorine {

inline constexpr std::uint32_t patcher_version = build::patcher_version;

}  // namespace valmorine
