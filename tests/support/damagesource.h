#ifndef DAMAGESOURCE_H
#define DAMAGESOURCE_H

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

// A video source of the test's own on the session's PipeWire, in place of a desktop that says
// where each frame changed (as KWin does): Format_RGB32 frames of a fixed size, each sent
// with the rectangles that it gives as SPA_META_VideoDamage, or with none. Its own thread.
class DamageSource
{
public:
    explicit DamageSource(const QSize &size);
    ~DamageSource();
    DamageSource(const DamageSource &) = delete;
    DamageSource &operator=(const DamageSource &) = delete;

    // Its node, once it is ready to be linked; 0 until then, or on failure.
    quint32 node() const;
    // Whether a consumer is linked and takes frames.
    bool streaming() const;
    // Sends `frame` (of the source's size) saying that it changed in `damage`, or saying
    // nothing of where when `damage` is empty. False when no buffer was free.
    bool send(const QImage &frame, const QList<QRect> &damage);

private:
    static void onParamChanged(void *data, uint32_t id, const struct spa_pod *param);

    QSize size;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    struct Hook;
    Hook *hook = nullptr;
};

#endif
