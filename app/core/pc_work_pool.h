#pragma once

class QThreadPool;

// The thread pool for this program's own background work (file walks, picture decoding). Qt's
// raster painting splits large fills and image draws into parts on QThreadPool::globalInstance()
// and the UI thread waits for them, so anything of ours queued there ahead of those parts stalls
// painting; work submitted here never stands in their way.
QThreadPool &pcWorkPool();
