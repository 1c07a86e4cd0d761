/*
 * Hashes the source's and the processor's identity into a job signature; title, kind, dependency
 * and resource stay out of it.
 */
#include "metadata/metadata_processor_descriptor.h"

#include "metadata/metadata_source.h"
#include "platform/sha256.h"

namespace quorvel {

QString MetadataProcessorDescriptor::signature(const MetadataSource& source) const
{
    const QString text = source.id + u':' + QString::number(source.generation) + u':' + id + u':' + QString::number(version) + u':'
        + configuration;
    return sha256Hex(text.toUtf8());
}

} // namespace quorvel
