// Boost.URL built from its sources, for the Windows edition.
#include <boost/url/src.hpp>
