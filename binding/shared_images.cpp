/*
 * Hands out file mappings so that requests for the same byte range of the same file share one
 * mapping while it is in use. Both entry points give Shared one callback that identifies the file,
 * by name or by descriptor, and one that maps it. Shared searches a process-wide list under a
 * mutex and calls the mapping callback only when nothing there fits.
 */
#include "shared_images.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// The images handed out, as weak references: the storages own them. Only
// touched under the mutex; the images themselves are immutable.
std::mutex imagesMutex;
std::vector<std::weak_ptr<const c4_FileImage>> images;

// One in use for the identity and range, else one that map makes.
template <typename Identify, typename MapNew>
std::shared_ptr<const c4_FileImage> Shared(Identify identify, MapNew map, int64_t offset,
                                           int64_t length, c4_FileImage::Status* status) {
  // Held while mapping too: two threads asking for the same range at once cannot both miss and map
  // it twice.
  std::lock_guard<std::mutex> guard(imagesMutex);
  images.erase(std::remove_if(images.begin(), images.end(),
                              [](const std::weak_ptr<const c4_FileImage>& w) { return w.expired(); }),
               images.end());
  c4_FileImage::Identity identity;
  // Without an identity the search is skipped, but map still runs and sets the status itself.
  if (identify(&identity)) {
    for (const auto& weak : images) {
      // Owners let go of images without the mutex, so one can expire even after the purge above;
      // lock() then gives null.
      std::shared_ptr<const c4_FileImage> image = weak.lock();
      if (image && image->File() == identity && image->Offset() == offset &&
          image->Size() == length) {
        *status = c4_FileImage::kMapped;
        return image;
      }
    }
  }
  std::shared_ptr<const c4_FileImage> image = map();
  if (image) images.push_back(image);
  return image;
}

}  // namespace

std::shared_ptr<const c4_FileImage> CvSharedImage(const char* name, int64_t offset, int64_t length,
                                                  c4_FileImage::Status* status) {
  return Shared([&](c4_FileImage::Identity* id) { return c4_FileImage::IdentityOf(name, id); },
                [&] { return c4_FileImage::Map(name, offset, length, status); }, offset, length,
                status);
}

std::shared_ptr<const c4_FileImage> CvSharedImageOpen(int fd, int64_t offset, int64_t length,
                                                      c4_FileImage::Status* status) {
  return Shared([&](c4_FileImage::Identity* id) { return c4_FileImage::IdentityOfOpen(fd, id); },
                [&] { return c4_FileImage::MapOpen(fd, offset, length, status); }, offset, length,
                status);
}
