#pragma once

// Routing: GET routes on literal paths, the pipeline steps that run before
// every endpoint, and the host's own 404 and 405 answers.

#include <string>
#include <string_view>
#include <vector>

#include "service/host/http_context.h"

namespace tessaline::host {

// The request path matches the route's path ignoring ASCII case, with one
// optional trailing "/".
bool pathMatches(std::string_view requestPath, std::string_view routePath);

class Router {
public:
    void use(Step step) { steps_.push_back(std::move(step)); }
    void mapGet(std::string path, Endpoint endpoint) { routes_.push_back({std::move(path), std::move(endpoint)}); }

    // Finds the route, runs every step, then the endpoint; a path no route has
    // gets 404, another method on a route's path 405 with "Allow: GET". Errors
    // of a step or an endpoint pass through to the caller.
    void handle(HttpContext& context) const;
    // Whether a GET of path reaches an endpoint.
    bool servesGet(std::string_view path) const;

private:
    struct Route {
        std::string path;
        Endpoint endpoint;
    };
    void runSteps(HttpContext& context, std::size_t index, const Route* route) const;

    std::vector<Step> steps_;
    std::vector<Route> routes_;
};

}  // namespace tessaline::host
