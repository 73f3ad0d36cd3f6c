/*
 * Each step gets the rest of the chain as a callable, so steps nest in the order they were added,
 * with the endpoint or the 404 or 405 innermost.
 */
#include "service/host/routing.h"

#include <algorithm>

#include "service/host/ascii.h"

namespace tessaline::host {

bool pathMatches(std::string_view requestPath, std::string_view routePath) {
    // One slash goes at most: for the route "/a", "/a/" matches but "/a//" is two longer and does
    // not.
    if (requestPath.size() == routePath.size() + 1 && requestPath.ends_with('/')) requestPath.remove_suffix(1);
    return equalsIgnoringAsciiCase(requestPath, routePath);
}

void Router::handle(HttpContext& context) const {
    const auto found =
        std::ranges::find_if(routes_, [&](const Route& route) { return pathMatches(context.path(), route.path); });
    runSteps(context, 0, found == routes_.end() ? nullptr : &*found);
}

bool Router::servesGet(std::string_view path) const {
    return std::ranges::any_of(routes_, [&](const Route& route) { return pathMatches(path, route.path); });
}

void Router::runSteps(HttpContext& context, std::size_t index, const Route* route) const {
    if (index < steps_.size()) {
        // A step that does not call this ends the chain with the response as it stands. The call
        // must come before the step returns, as index and route are captured by reference.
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
