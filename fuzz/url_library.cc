// The URL parser beneath the application's and the SDK's URL types, built
// from its headers once for all the fuzz targets that read URLs.
#include <boost/url/src.hpp>
