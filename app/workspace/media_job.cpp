/*
 * Builds a job either from a bare file path, leaving every other field at its default, or from a
 * pending phone item, copying its identifiers, recipe and metadata and marking it fromPhone.
 */
#include "workspace/media_job.h"

MediaJob MediaJob::fromFile(const QString &path)
{
    MediaJob job;
    job.file = path;
    return job;
}

MediaJob MediaJob::fromPendingItem(const PcPendingProcessItem &item)
{
    MediaJob job;
    job.file = item.file;
    job.pendingRowId = item.id;
    job.existingOriginalRawKey = item.originalRawKey;
    job.pendingStorageKey = item.storageKey;
    job.familyId = item.familyId;
    job.serverKey = item.serverKey;
    job.ownerUserId = item.ownerUserId;
    job.phoneRecipe = item.pcProcessRecipe;
    job.takenAt = item.takenAt;
    job.title = item.title;
    job.originalRawName = item.originalRawName;
    job.fromPhone = true;
    return job;
}
