// The moments pages around one post: its detail, composing a post, the
// identity choice, the mine page, my notices and the moments search.
#pragma once

void registerMomentPostPages();
