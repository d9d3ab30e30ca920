// Text that a remote service wrote, made fit to put in front of the user: a
// service may be broken or hostile, and whatever it says must neither flood a
// dialog nor disguise itself as the wallet's own words. Pure functions; safe
// from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wallet {

// The most code points of a service's text that a message quotes.
inline constexpr std::size_t MAX_SERVICE_TEXT = 200;

// raw as one clean line of UTF-8: bytes that are not UTF-8 become U+FFFD,
// control and format characters (C0, DEL, C1, bidirectional overrides,
// zero-width marks) go, line breaks and other white space become one space,
// ends trimmed; then cut after `max` code points, with "…" added when cut.
std::string clean_service_text(std::string_view raw, std::size_t max = MAX_SERVICE_TEXT);

// The user's message for a broadcast the service refused with the text raw:
// the text cleaned and quoted as the service's own words, or a plain
// statement when nothing readable is left.
std::string refusal_message(std::string_view raw);

}  // namespace wallet
