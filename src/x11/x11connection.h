#ifndef X11CONNECTION_H
#define X11CONNECTION_H

#include <QtGlobal>

#include <cstddef>
#include <xcb/shm.h>
#include <xcb/xcb.h>

// The toolkit's own X connection, on which the window is drawn and the screen read; null
// where the program runs on none.
xcb_connection_t *toolkitXConnection();

// Whether the X connection is a local socket: file descriptors travel over nothing else, and
// libxcb drops a TCP connection that it is asked to send one over.
bool isLocalConnection(xcb_connection_t *connection);

// What the server's MIT-SHM offers.
struct ShmSupport
{
    bool segmentsByDescriptor = false; // version 1.2 or later
    bool sharedPixmaps = false; // pixmaps over a segment, in Z format
};
ShmSupport shmSupport(xcb_connection_t *connection);

// Memory of our own (a memfd mapped here) that the X server has attached as an MIT-SHM
// segment, so that pixels pass between us without crossing the socket.
struct ShmSegment
{
    xcb_shm_seg_t id = 0;
    uchar *data = nullptr;
    size_t size = 0; // bytes mapped, whole pages; 0 when there is none
};

// A segment of at least `bytes`, named `name` for the memfd; an empty one when the memory
// cannot be had or the server refuses it. The caller detaches and unmaps it.
ShmSegment attachShmSegment(xcb_connection_t *connection, size_t bytes, const char *name);

#endif
