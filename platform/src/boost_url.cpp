// The URL library's compiled half, built here instead of taken from the
// system's archive. One of its sources includes the standard streams header
// without using it, and in an image that links the C++ runtime in (the
// executable and the program module do) each such include runs the streams'
// initialiser at load: it builds the eight standard streams and the classic
// locale, about a tenth of a millisecond of every credential_process call.
// Marking that header as already seen keeps it out of this one source; a
// use of the streams here would fail to compile, not run unset.
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
