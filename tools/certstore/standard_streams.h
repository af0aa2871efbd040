// The three standard streams, whichever of them certstore was started
// without (`<&-`, `>&-`, `2>&-`, a daemon that closed them).
#pragma once

namespace certstore {

// HoldStandardStreams makes sure that file descriptors 0, 1 and 2 are open
// before certstore opens anything. Otherwise the first file it opened
// would take the number of a closed stream: a temporary key file on 2
// would receive the error lines written to the stream and be renamed into
// place with them. A closed standard input is held by /dev/null; a closed
// standard output or error by a pipe nobody reads, so that writing to it
// still fails, as it did when it was closed, and lost output is reported
// as such. Called first in main.
void HoldStandardStreams();

// StandardStreamClosed is true when descriptor `fd` (0, 1 or 2) was closed
// when HoldStandardStreams ran.
bool StandardStreamClosed(int fd);

}  // namespace certstore
