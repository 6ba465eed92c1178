#include "app/wizard/SpeedTestButton.h"

#include "app/model/AppResources.h"
#include "runtime/TVector.h"

Ref<ImageButton> speedTestButton(Ref<EventHdlr> listener)
{
    Ref<TVector<Ref<Image>>> images = TVector<Ref<Image>>::create();
    if (!images)
        return Ref<ImageButton>();
    // One picture for every state.
    images->ins(0, appImage(AppImage::speedTestButton));
    Ref<ImageButton> button = ImageButton::create(images, 0);
    if (button && listener)
        button->onClick()->ins(listener);
    return button;
}
