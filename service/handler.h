#pragma once

// The program's pipeline step and the handler of its one route.

#include "service/host/http_context.h"

namespace tessaline {

// Sets "X-Content-Type-Options: nosniff", "Cache-Control: no-store" and
// "Referrer-Policy: no-referrer", replacing earlier values, then runs the rest
// of the pipeline. Catches nothing.
void AddResponseHeaders(host::HttpContext& context, const host::Next& next);

// GET /tessaline-qrcode: reads the options, encodes once in the form "I" asks
// for, sets the content type and writes the one body. A large raster image or
// document is rendered later, off the I/O thread: the handler hands it to the
// host with an upper bound of its memory. Encoder and conversion errors pass
// to the host's failure answer.
void HandleQRCodeRequest(host::HttpContext& context);

}  // namespace tessaline
