// Progress reports of a generation: (step, value, Finnish text) to whoever listens.
#pragma once

#include <functional>
#include <string>

namespace tq {

using ProgressCallback = std::function<void(const std::string& step, int value, const std::string& text)>;

// Calls the callback when one was given. A failing listener must not stop a generation,
// so whatever it throws is swallowed here.
inline void notify_progress(const ProgressCallback& callback, const std::string& step, int value,
                            const std::string& text) noexcept {
  if (!callback) return;
  try {
    callback(step, value, text);
  } catch (...) {
  }
}

}  // namespace tq
