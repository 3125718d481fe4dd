#pragma once

namespace zp::bench {

// What the helper answers to every operation.
inline constexpr char kCookie[] = "3f6c1d0a9b8e47f2a5c4d7e6b1908f23-5e2d7c4b6a1f80934c7d2e9b0a6f1853";

}  // namespace zp::bench
