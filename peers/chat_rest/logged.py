"""What the REST peer's log lines hold of a request's body: its first LOGGED_BODY_LIMIT characters
(a refused upload of many megabytes makes a line of that size, not one of its own), the rest
left out with its size said."""

LOGGED_BODY_LIMIT = 65536


def cut(text):
    """`text` as a log line holds it."""
    if len(text) <= LOGGED_BODY_LIMIT:
        return text
    return text[:LOGGED_BODY_LIMIT] + "...[%d characters left out]" % (len(text) - LOGGED_BODY_LIMIT)
