#pragma once

#include <QByteArrayView>
#include <QString>

class ActionReport;
struct AppContext;

// The working folders of the editor: the cache folder (where output.mid is written) and the
// documents folder, recorded in the context's BaseConfig, created private to the user when
// missing, and the example file copied into the cache folder. A folder that cannot be made is
// told and the rest goes on; a provider that cannot answer stops the preparation there, told.
namespace WorkingDirs {

void initDirs(AppContext& context, const ActionReport& report);

// Writes exactly the bytes of `data` (a view: its own offset and length) to `path`, atomically.
void writeToFile(QByteArrayView data, const QString& path);

}  // namespace WorkingDirs
