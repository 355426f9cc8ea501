#ifndef SHMSEGMENT_H
#define SHMSEGMENT_H

#include <QtGlobal>

#include <cstddef>
#include <xcb/shm.h>

// Memory of our own (a memfd mapped here) that the X server has attached as an MIT-SHM
// segment, so that pixels pass between us without crossing the socket.
struct ShmSegment
{
    xcb_shm_seg_t id = 0;
    uchar *data = nullptr;
    size_t size = 0; // bytes mapped, whole pages; 0 when there is none
};

// Whether the X connection is a local socket: file descriptors travel over nothing else, and
// libxcb drops a TCP connection that it is asked to send one over.
bool isLocalConnection(xcb_connection_t *connection);

// A segment of at least `bytes`, named `name` for the memfd; an empty one when the memory
// cannot be had or the server refuses it. The caller detaches and unmaps it.
ShmSegment attachShmSegment(xcb_connection_t *connection, size_t bytes, const char *name);

#endif
