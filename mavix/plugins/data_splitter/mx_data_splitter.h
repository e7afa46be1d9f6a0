// "data-splitter": on the send side, screen frames go to the sub-video transport and cursor data
// frames become "cursor" auxiliary messages; on the receive side, received cursor messages
// become data frames again.
#pragma once

struct mx_cell_class;
struct mx_variant_s;

// The cursor dict as it is sent: short keys beside the capture's long ones (a new dict whose
// "imgs" is the capture's images array, completed in place up to "image-num" elements).
mx_variant_s* mx_data_splitter_cursor(mx_variant_s* capture);

extern const mx_cell_class mx_data_splitter_class;
