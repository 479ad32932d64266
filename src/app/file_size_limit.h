#pragma once
// A file-size limit (ulimit -f) must not kill the program in the middle of a
// run: with SIGXFSZ ignored, the write that crosses it fails with EFBIG, and
// the run reports it and ends as a failed run (its lines taken back, the
// terminal not cleared).
namespace varnel {

void ReportFileSizeLimitInsteadOfDying();

}  // namespace varnel
