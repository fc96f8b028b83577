// Runs the independent batches of a generation pass (drafting, recovery,
// translation) a few at a time. A batch's model calls wait for the model, not
// for each other, so several batches in flight cut a pass's wall time; the
// caller keeps each batch's outcome in its own slot and combines them in batch
// order afterwards, so the result does not depend on how many ran at once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace tq {

// Model calls of one run in flight at once.
inline constexpr int DEFAULT_MODEL_CONCURRENCY = 4;
// More than this gains nothing (a pass has about a dozen batches at most) and
// would only open connections the account's rate limit refuses.
inline constexpr int MAX_MODEL_CONCURRENCY = 16;

// TQ_RORIZ_MODEL_CONCURRENCY: "" (unset) gives 4, values below 1 give 1, above 16
// give 16; nullopt when the text is not a whole number.
std::optional<int> parse_model_concurrency(std::string_view text);

// One batch: its index (from 0). Returns false to stop the pass there: no batch
// after it is started any more (those already running finish). Must not throw;
// what escapes counts as false.
using BatchJob = std::function<bool(std::size_t index)>;
// Told about each batch that ran, on the calling thread, in the order they end.
using BatchFinished = std::function<void(std::size_t index)>;

// Runs batches 0..count-1, starting them in index order with at most
// `concurrency` running at once. With 1 (or when no thread can be started) the
// batches run one after another on the calling thread, exactly as a plain loop
// would. Returns when every started batch has ended.
void run_concurrent_batches(std::size_t count, int concurrency, const BatchJob& job,
                            const BatchFinished& finished = {});

}  // namespace tq
