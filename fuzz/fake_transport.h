#pragma once

// The HTTP transfer of the fuzz targets: HttpClient::send is replaced at
// link time (ld --wrap) so that every request is answered by the next
// reply of the input, in order, and nothing leaves the process. Everything
// around the transfer (reply decoding, status handling, JSON parsing) is
// the program's own code.
//
// Input layout: chunks separated by NUL bytes, which no JSON text holds.
// A target takes its own leading chunks (a payload, a URL) and hands the
// rest over as replies. One reply chunk is:
//   "!" [h|t]        a failed transfer: no connection, header time-out
//                    (h) or total time-out (t);
//   "~"              headers came, the body was cut short;
//   "NNN type\n..."  status NNN, Content-Type "type", then the body;
//   anything else    status 200, application/json, the chunk as the body.
// Once the replies run out, every request fails to connect.

#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"

namespace tavrin::fuzz {

// The NUL-separated chunks of an input.
std::vector<std::string_view> split_chunks(std::string_view input);

// Sets the replies of the next requests (the views must outlive them).
void set_replies(std::vector<std::string_view> replies);
// The requests made since set_replies, "METHOD url".
const std::vector<std::string>& requests_made();

}  // namespace tavrin::fuzz
