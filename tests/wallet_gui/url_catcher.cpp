// Gives the build a source for url_catcher.h, so that its meta-object is
// generated once for every test that uses it.
#include "url_catcher.h"
