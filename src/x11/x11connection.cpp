/*
 * Reports what the toolkit's X connection supports and sets up memory shared with the X server
 * over it. attachShmSegment() hands the segment over as a file descriptor and makes no check of
 * its own, so isLocalConnection() and the `segmentsByDescriptor` of shmSupport() should both hold
 * before it is called.
 */
#include "x11/x11connection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

xcb_connection_t *toolkitXConnection()
{
    // Null before the application object exists, after it is gone, and on a platform other than
    // X11.
    const auto *x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool isLocalConnection(xcb_connection_t *connection)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    return getsockname(
               xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr *>(&address), &length)
        == 0
        && address.ss_family == AF_UNIX;
}

ShmSupport shmSupport(xcb_connection_t *connection)
{
    ShmSupport support;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present)
        return support;
    xcb_shm_query_version_reply_t *version
        = xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    if (!version)
        return support;
    // The major version decides first, so that a 2.0 passes although its minor number is below 2.
    support.segmentsByDescriptor = version->major_version > 1
        || (version->major_version == 1 && version->minor_version >= 2);
    support.sharedPixmaps
        = version->shared_pixmaps && version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    std::free(version);
    return support;
}

ShmSegment attachShmSegment(xcb_connection_t *connection, size_t bytes, const char *name)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with pages of 4096 bytes, 5000 bytes become 8192.
    const size_t wanted = (bytes + page - 1) / page * page;
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return ShmSegment();
    void *mapped = MAP_FAILED;
    if (ftruncate(fd, off_t(wanted)) == 0)
        mapped = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        // Until the attach request is made the descriptor is ours to close; the error path after
        // it only unmaps.
        close(fd);
        return ShmSegment();
    }
    // libxcb closes the descriptor once it has been sent.
    const xcb_shm_seg_t id = xcb_generate_id(connection);
    xcb_generic_error_t *error
        = xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, id, fd, 0));
    if (error) {
        std::free(error);
        munmap(mapped, wanted);
        return ShmSegment();
    }
    ShmSegment segment;
    segment.id = id;
    segment.data = static_cast<uchar *>(mapped);
    segment.size = wanted;
    return segment;
}
