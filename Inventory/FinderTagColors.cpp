// The colours of Finder tags, in an object of their own: reading and writing tags
// (FinderTags.cpp) needs no GUI library, and a program that shows no tag (the
// command-line installer, which carries tags over to an updated bundle) takes none.
#include "Inventory/FinderTags.h"

#include "Platform/Workspace.h"

QColor TagColor::color() const
{
    const QList<QColor> colors = Platform::Workspace::sharedWorkspace()->fileLabelColors();
    if (m_colorIndex >= 0 && m_colorIndex < colors.size()) return colors.at(int(m_colorIndex));
    return colors.value(4);
}
