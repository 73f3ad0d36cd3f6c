/*
 * Picks the route first, then walks the steps as a chain in which each one decides whether the
 * rest runs. The steps therefore also run for requests that end in 404 or 405.
 */
#include "service/host/routing.h"

#include <algorithm>

namespace tessaline::host {

bool pathMatches(std::string_view requestPath, std::string_view routePath) {
    // "/a/" loses its slash for the route "/a", but "/a//" is too long and does not match.
    if (requestPath.size() == routePath.size() + 1 && requestPath.ends_with('/')) requestPath.remove_suffix(1);
    return std::ranges::equal(requestPath, routePath, [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(a) == lower(b);
    });
}

void Router::handle(HttpContext& context) const {
    const auto found = std::ranges::find_if(routes_, [&](const Route& route) { return pathMatches(context.path(), route.path); });
    runSteps(context, 0, found == routes_.end() ? nullptr : &*found);
}

void Router::runSteps(HttpContext& context, std::size_t index, const Route* route) const {
    if (index < steps_.size()) {
        // The continuation holds references to this call's locals, so a step must call it before
        // returning.
        steps_[index](context, [&] { runSteps(context, index + 1, route); });
        return;
    }
    HttpResponse& response = context.response();
    if (route == nullptr) {
        response.setStatus(404);
    } else if (context.method() != "GET") {
        response.setStatus(405);
        response.setHeader("Allow", "GET");
    } else {
        route->endpoint(context);
    }
}

}  // namespace tessaline::host
