// Advanced repair: rebuilding one photo from a healthy sample of the same camera.
#include "quillon_photo_repair.h"

void QuillonPhotoRepair::onAdvancedRepair() {}
