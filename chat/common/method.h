// The HTTP method of the HTTP client wrapper's requests.
#pragma once

enum class Method { get, post };
