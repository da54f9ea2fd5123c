/* CommonStructLayout.c - a C host sees the records with the same sizes and offsets as the
 * library; this file fails to compile otherwise. */
#include "RecordLayout.h"

/* A C translation unit must declare something. */
int nasscout_c_layout_checked(void);
int nasscout_c_layout_checked(void) {
    return (int)sizeof(deviceinfo);
}
