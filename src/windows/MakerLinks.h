// The maker's addresses that the about window offers: the feedback mail address, the web
// address it shows and the web link it opens. Kept together so that they are changed in
// one place.
#pragma once

namespace ossel {

// The address the feedback mail goes to.
inline constexpr char kMakerMailAddress[] = "ossel@example.org";
// The web address as the about window shows it, in host-name form.
inline constexpr char kMakerWebHost[] = "www.example.org";
// The full web link that a click on the shown address opens.
inline constexpr char kMakerWebLink[] = "https://www.example.org/";

}  // namespace ossel
