#pragma once

namespace lkl::http {

// What a reader of an answer tells the transfer after each piece it was given.
enum class Next { proceed, stop };

}  // namespace lkl::http
