// The print system (CUPS) as the toolkit's print engine leaves it: whether the job it last
// submitted from this thread was taken.
#pragma once

#include <optional>
#include <string>

namespace PrintQueue {

// The reason the last CUPS request of the calling thread failed (the server's or the
// library's text, such as "Destination is not accepting jobs"), or nothing when it succeeded.
// The toolkit's engine submits a job when its document ends and does not report the outcome:
// read this right after that end.
std::optional<std::string> LastRequestError();

}  // namespace PrintQueue
