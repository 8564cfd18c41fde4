#pragma once

#include "platform/Accessibility.h"

namespace tavimor::real
{

// Presents a tree whose text is hypertext (Gecko's: a container's "AXValue" holds its text, with
// U+FFFC where each child element sits) the way the other toolkits show text: each run of a
// container's text becomes an "AXStaticText" child, in order among its element children, and the
// container itself has no value. Everything else, writes included, goes to the element as it is.
// Works over any element (the mirror's, live ones, recorded trees), on the thread that reads it.
platform::AXElementRef presentHypertext(platform::AXElementRef element);

} // namespace tavimor::real
