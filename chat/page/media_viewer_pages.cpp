#include "page/media_viewer_pages.h"

#include "page/code_parser_page/code_parser_page.h"
#include "page/download_file_page/download_file_page.h"
#include "page/image_editor_page/image_editor_page.h"
#include "page/photo_crop_editor/photo_crop_editor_page.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"
#include "page/qr_scan_page/qr_scan_page.h"
#include "page/video_player_page/video_player_page.h"
#include "page/zorvi_webview_page/zorvi_webview_page.h"

void registerMediaViewerPages() {
  registerPhotoViewGalleryPage();
  registerCodeParserPage();
  registerZorviWebviewPage();
  registerVideoPlayerPage();
  registerDownloadFilePage();
  registerPhotoCropEditorPage();
  registerImageEditorPage();
  registerQrScanPage();
}
