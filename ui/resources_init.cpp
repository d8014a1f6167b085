#include "resources_init.h"

#include <QtGlobal>

// Outside any namespace, as the resource initialiser needs.
static void initIconsResource()
{
    Q_INIT_RESOURCE(icons);
}

void initQuillonResources()
{
    static const bool done = (initIconsResource(), true);
    Q_UNUSED(done);
}
