// The tags page: the first step of the exit-location choice. "原生IP" (no tag) or one of the service's
// tags, grouped by category; picking one leads on to the regions page.
#pragma once

#include "pages/choice/choice_common.h"

#include "core/engine/catalog.h"

#include <QList>
#include <QPair>
#include <QString>

namespace kestro {

class AppModel;

// (category, tags): categories trimmed; named ones in the order their first tag comes, the one
// without a name last; tags in list order within a group.
using TagGroup = QPair<QString, QList<Tag>>;
QList<TagGroup> groupTags(const QList<Tag> &tags);

// Columns of the tag tiles for a page width: the larger of 3 and (width - 28) / 120.
int tagColumns(double pageWidth);

class TagsPage : public BandPage {
public:
    explicit TagsPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

private:
    void rebuild();
    AppModel &_model;
    QString _shownKey;
};

} // namespace kestro
