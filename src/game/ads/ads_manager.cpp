/*
 * Puts ads in the game through one manager component that outlives scene loads and a service that
 * creates, loads and shows ad handles. The manager keeps the handles and fills in their events;
 * its Update passes the time to the service, which reports back through those events, and the
 * handlers then show the banner or ask for the next ad. The local service stands in for a real one
 * by toggling the manager's own panels and using timers for loading and rewards. A null service
 * means ads are off, so the request and show methods check for it first.
 */
#include "game/ads/ads_manager.h"

#include <algorithm>

#include "engine/input/input.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/core/type_lookup.h"
#include "game/register.h"

namespace vantor::game {

namespace {
// Stored as 1 or 0. A missing entry reads as 1, so ads stay on until someone turns them off.
constexpr const char* kEnabledKey = "ADS_ENABLED";

// Kept in World::Statics, so two worlds in one process each have their own manager.
struct AdsInstance {
    Ref<AdsManager> instance;
};

// Does nothing for an empty reference or a panel already in the wanted state, so callers may
// repeat it freely. It compares the panel's own flag, not whether its parents are active.
void SetShown(const Ref<SceneObject>& panel, bool on) {
    if (panel && panel->activeSelf() != on) panel->SetActive(on);
}
}  // namespace

// ---- local placeholder service -----------------------------------------------------------

std::shared_ptr<AdHandle> LocalAdService::Create(AdFormat format, const std::string& unitId) {
    // The caller owns the handle. The service keeps only weak links to it, so dropping the handle
    // also drops its pending load.
    auto ad = std::make_shared<AdHandle>();
    ad->format = format;
    ad->unitId = unitId;
    return ad;
}

// Only queues the load; a later Update sets the loaded flag and fires the event. The due time
// counts from the last Update: with now_ at 10 and a LoadDelay of 2, the ad is ready at the first
// Update at 12 or later.
void LocalAdService::Load(const std::shared_ptr<AdHandle>& ad, const AdRequest&) {
    if (!ad) return;
    ++ad->loads;
    ad->loaded = false;
    // A handle already waiting keeps its first due time, so asking repeatedly cannot push the load
    // back.
    for (const Pending& p : loading_)
        if (p.ad.lock() == ad) return;
    loading_.push_back({ad, now_ + double(owner_.LoadDelay)});
}

// A banner shows whether or not it is loaded and fires no events here. The other two need a
// finished load and use it up, so each load gives one showing.
void LocalAdService::Show(AdHandle& ad) {
    switch (ad.format) {
        case AdFormat::Banner:
            SetShown(owner_.BannerPanel, true);
            return;
        case AdFormat::Interstitial:
            if (!ad.loaded) return;
            ad.loaded = false;
            SetShown(owner_.InterstitialPanel, true);
            // The weak link is taken from the owner's handle because only a plain reference
            // arrives here; the ad passed in must therefore be the owner's current one. The video
            // case relies on the same rule.
            showingInterstitial_ = owner_.interstitialAdMob;
            if (ad.events.opened) ad.events.opened();
            return;
        case AdFormat::RewardedVideo:
            if (!ad.loaded) return;
            ad.loaded = false;
            SetShown(owner_.VideoPanel, true);
            showingVideo_ = owner_.rewardBasedAdMobVideo;
            // Starts the reward countdown that Update checks, and clears the flag so this showing
            // can earn its own reward.
            videoStarted_ = now_;
            rewardGiven_ = false;
            if (ad.events.opened) ad.events.opened();
            if (ad.events.started) ad.events.started();
            return;
    }
}

// Hides the panel only. Unlike Close, it fires no closed event and leaves the countdown as it is.
void LocalAdService::Hide(AdHandle& ad) {
    if (ad.format == AdFormat::Banner) SetShown(owner_.BannerPanel, false);
    if (ad.format == AdFormat::Interstitial) SetShown(owner_.InterstitialPanel, false);
    if (ad.format == AdFormat::RewardedVideo) SetShown(owner_.VideoPanel, false);
}

// Any format but Interstitial is treated as the video. The handle is locked before the links are
// reset, and the state is cleared before the closed event runs, since that handler starts the next
// load.
void LocalAdService::Close(AdFormat format) {
    std::shared_ptr<AdHandle> ad =
        format == AdFormat::Interstitial ? showingInterstitial_.lock() : showingVideo_.lock();
    if (format == AdFormat::Interstitial) {
        SetShown(owner_.InterstitialPanel, false);
        showingInterstitial_.reset();
    } else {
        SetShown(owner_.VideoPanel, false);
        showingVideo_.reset();
        // A negative start time means no video is playing, so closing before the countdown ends
        // gives no reward.
        videoStarted_ = -1;
    }
    if (ad && ad->events.closed) ad->events.closed();
}

void LocalAdService::Update(double now) {
    now_ = now;
    // Handlers may load again: take the due ones out first.
    std::vector<std::shared_ptr<AdHandle>> due;
    for (auto it = loading_.begin(); it != loading_.end();) {
        if (it->at <= now) {
            // A handle its owner has dropped fails to lock and leaves the queue without an event.
            if (auto ad = it->ad.lock()) due.push_back(ad);
            it = loading_.erase(it);
        } else {
            ++it;
        }
    }
    // The strong references in this list keep each handle alive while its handler runs, and a
    // handler that calls Load appends to a queue no longer being walked.
    for (const auto& ad : due) {
        ad->loaded = true;
        if (ad->events.loaded) ad->events.loaded();
    }
    if (videoStarted_ < 0) return;
    // Whole seconds are cut off and one is added, so the text never says 0: with a RewardDelay of
    // 5, at 1.5 s in, 3.5 s are left and it shows 4.
    const double left = double(owner_.RewardDelay) - (now - videoStarted_);
    if (left > 0) {
        SetControlText(owner_.VideoText.get(), "Advertisement (placeholder video)\nReward in " +
                                                   FormatInt(int64_t(left) + 1) + " s");
        return;
    }
    // The video stays open until it is closed, so this branch is reached on every later Update;
    // the flag limits the reward to one per showing.
    if (rewardGiven_) return;
    rewardGiven_ = true;
    SetControlText(owner_.VideoText.get(), "Advertisement (placeholder video)\nReward granted: close the video");
    if (auto ad = showingVideo_.lock(); ad && ad->events.rewarded) ad->events.rewarded(1, "coins");
}

// ---- manager -----------------------------------------------------------------------------

AdsManager* AdsManager::Instance(World& world) {
    // The search includes inactive objects and runs only while the slot is empty. The result is
    // null when the world has no manager.
    AdsInstance& slot = world.Statics<AdsInstance>();
    if (!slot.instance) slot.instance = world.FindObjectOfType<AdsManager>(true);
    return slot.instance.get();
}

void AdsManager::Awake() {
    // Coming back to a scene that carries one finds the first still running: it stays alone.
    for (AdsManager* other : world().FindObjectsOfType<AdsManager>(true)) {
        // Managers already marked as duplicates are skipped. If A steps down in favour of B, B
        // does not then step down in favour of A.
        if (other != this && !other->duplicate_ && other->objectPtr() != objectPtr()) {
            // Set first because OnDestroy reads it. Destroy only acts at the end of the frame, so
            // the object is switched off at once to keep it out of the way until then.
            duplicate_ = true;
            object().SetActive(false);
            world().Destroy(object());
            return;
        }
    }
    object().SetName("AdsManager");
    world().DontDestroyOnLoad(object());
    world().Statics<AdsInstance>().instance = this;
    SetShown(BannerPanel, false);
    SetShown(InterstitialPanel, false);
    SetShown(VideoPanel, false);
    Ref<AdsManager> self(this);
    // The listener holds a Ref and looks up the service at each click, because the manager may be
    // gone by then and turning ads off and on replaces the service.
    if (InterstitialClose) InterstitialClose->AddListener([self] {
            if (AdsManager* m = self.get(); m && m->localService()) m->localService()->Close(AdFormat::Interstitial);
        });
    if (VideoClose) VideoClose->AddListener([self] {
            if (AdsManager* m = self.get(); m && m->localService()) m->localService()->Close(AdFormat::RewardedVideo);
        });
    if (AdsEnabled()) InitializeAds();
}

// A duplicate must leave the slot alone, as it belongs to the manager that stayed.
void AdsManager::OnDestroy() {
    if (duplicate_) return;
    AdsInstance& slot = world().Statics<AdsInstance>();
    if (slot.instance.get() == this) slot.instance = nullptr;
}

void AdsManager::Update() {
    // Runs before the banner check, so a banner whose load finishes now is shown and placed in the
    // same frame.
    if (service_) service_->Update(world().clock().realtimeSinceStartup());
    SceneObject* banner = BannerPanel.get();
    const bool shown = banner && banner->activeInHierarchy();
    if (!shown) {
        // Forgetting the place while hidden makes the next showing choose again. A scene change
        // does so too, since the obstacles differ.
        bannerPlaced_ = false;
    } else if (!bannerPlaced_ || placedIn_ != world().activeScene()) {
        PlaceBanner();
    }
}

// Returns the first candidate that nothing covers, else the least covered one, with ties going to
// the earlier; -1 when there are no candidates. Covered areas of 300, 120 and 120 give index 1.
// Obstacles that overlap each other count separately.
int ads_rules::BannerPlace(const std::vector<Rect>& candidates, const std::vector<Rect>& obstacles) {
    auto overlap = [](const Rect& a, const Rect& b) {
        const float w = std::min(a.xMax(), b.xMax()) - std::max(a.x, b.x);
        const float h = std::min(a.yMax(), b.yMax()) - std::max(a.y, b.y);
        // Both sides must be positive: for rectangles apart on both axes, -10 times -5 would
        // otherwise count as 50 covered.
        return w > 0 && h > 0 ? w * h : 0.0f;
    };
    int best = -1;
    float least = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        float covered = 0;
        for (const Rect& o : obstacles) covered += overlap(candidates[i], o);
        if (covered <= 0) return int(i);
        if (best < 0 || covered < least) best = int(i), least = covered;
    }
    return best;
}

void AdsManager::PlaceBanner() {
    SceneObject* banner = BannerPanel.get();
    UiRect* rect = banner ? banner->GetComponent<UiRect>() : nullptr;
    // Returns before the flag is set, so Update tries again next frame.
    if (!rect) return;
    bannerPlaced_ = true;
    placedIn_ = world().activeScene();
    const auto& screen = world().Statics<ScreenState>();
    const float screenArea = float(screen.width) * float(screen.height);
    // What the other canvases show: a backdrop covering most of the screen is not in the way.
    std::vector<Rect> obstacles;
    // Walks up the parents so that whatever sits under the manager's own object, such as its
    // panels, is not taken for an obstacle.
    auto mine = [&](const SceneObject& o) {
        for (const Transform* t = &o.transform(); t; t = t->parent())
            if (&t->object() == &object()) return true;
        return false;
    };
    auto add = [&](UiGraphic& g, bool visible) {
        if (!visible || !g.isActiveAndEnabled() || mine(g.object())) return;
        const UiRect* r = g.GetComponent<UiRect>();
        if (!r) return;
        const Rect sr = r->screenRect();
        // On a 1000 by 500 screen the limit is 300000 square pixels: a 900 by 400 backdrop is
        // ignored, while a 600 by 400 window counts.
        if (sr.width <= 0 || sr.height <= 0 || sr.width * sr.height > 0.6f * screenArea) return;
        obstacles.push_back(sr);
    };
    // Nearly transparent images and empty or faint texts are left out, as they hide little or
    // nothing.
    for (UiImage* i : world().FindObjectsOfType<UiImage>()) add(*i, i->color.a >= 0.3f);
    for (UiText* t : world().FindObjectsOfType<UiText>()) add(*t, !t->text.empty() && t->color.a >= 0.3f);
    // Along the top: the middle, then the right and the left corners.
    struct Spot {
        Vec2 anchor, pivot, position;
    };
    // Anchor and pivot match in each spot, so the position is the gap to the parent's edge: {-8,
    // -8} with both at {1, 1} puts the banner 8 units in from the top right corner.
    const Spot spots[] = {{{0.5f, 1}, {0.5f, 1}, {0, -8}}, {{1, 1}, {1, 1}, {-8, -8}}, {{0, 1}, {0, 1}, {8, -8}}};
    std::vector<Rect> candidates;
    // Moves the real banner to each spot to measure its screen rectangle. It is left at the last
    // one, so the chosen spot must be applied again afterwards.
    for (const Spot& s : spots) {
        rect->anchorMin = rect->anchorMax = s.anchor;
        rect->pivot = s.pivot;
        rect->anchoredPosition = s.position;
        candidates.push_back(rect->screenRect());
    }
    const int at = ads_rules::BannerPlace(candidates, obstacles);
    const Spot& s = spots[at < 0 ? 0 : size_t(at)];
    rect->anchorMin = rect->anchorMax = s.anchor;
    rect->pivot = s.pivot;
    rect->anchoredPosition = s.position;
}

bool AdsManager::AdsEnabled() { return world().preferences().GetInt(kEnabledKey, 1) != 0; }

// The choice is stored before it takes effect. Turning ads on while a service is running changes
// nothing, so handles in use are kept.
void AdsManager::SetAdsEnabled(bool on) {
    world().preferences().SetInt(kEnabledKey, on ? 1 : 0);
    if (!on) Shutdown();
    else if (!service_) InitializeAds();
}

// The order matters: hiding needs both handle and service, so the service goes last. The panels
// are then hidden directly, which also covers the case where no service was running.
void AdsManager::Shutdown() {
    for (auto* h : {&bannerView, &interstitialAdMob, &rewardBasedAdMobVideo}) {
        if (*h && service_) service_->Hide(**h);
        h->reset();
    }
    service_.reset();
    SetShown(BannerPanel, false);
    SetShown(InterstitialPanel, false);
    SetShown(VideoPanel, false);
}

void AdsManager::InitializeAds() {
    // A missing factory, or one that returns null, falls back to the local service.
    service_ = ServiceFactory ? ServiceFactory(*this) : nullptr;
    if (!service_) service_ = std::make_unique<LocalAdService>(*this);
    service_->Initialize(adMobAppID);
    // Must come before the first request, because the local service counts its load delay from the
    // last time it was given. For a manager starting 40 s in, the wait then counts from 40.
    service_->Update(world().clock().realtimeSinceStartup());
    RequestBanner();
    // This handle is created once and reused by later video requests, while each banner or
    // interstitial request makes a new one.
    rewardBasedAdMobVideo = service_->Create(AdFormat::RewardedVideo, videoAdMobId);
    RequestRewardedVideo();
    RequestInterstitial();
}

void AdsManager::RequestBanner() {
    if (!service_) return;
    bannerView = service_->Create(AdFormat::Banner, bannerAdMobId);
    Ref<AdsManager> self(this);
    AdEvents& e = bannerView->events;
    // Handlers are attached before Load so that no report can come too early. Each holds a Ref and
    // checks it, since the handle may outlive the manager.
    e.loaded = [self] { if (self) self->HandleBannerOnAdLoaded(); };
    e.failedToLoad = [self](const std::string& m) { if (self) self->HandleBannerOnAdFailedToLoad(m); };
    e.opened = [self] { if (self) self->HandleBannerOnAdOpened(); };
    e.closed = [self] { if (self) self->HandleBannerOnAdClosed(); };
    e.leftApplication = [self] { if (self) self->HandleBannerOnAdLeavingApplication(); };
    service_->Load(bannerView, AdRequest{});
}

void AdsManager::RequestInterstitial() {
    if (!service_) return;
    interstitialAdMob = service_->Create(AdFormat::Interstitial, interstitialAdMobId);
    Ref<AdsManager> self(this);
    AdEvents& e = interstitialAdMob->events;
    e.loaded = [self] { if (self) self->HandleOnAdLoaded(); };
    e.failedToLoad = [self](const std::string& m) { if (self) self->HandleOnAdFailedToLoad(m); };
    e.opened = [self] { if (self) self->HandleOnAdOpened(); };
    e.closed = [self] { if (self) self->HandleOnAdClosed(); };
    e.leftApplication = [self] { if (self) self->HandleOnAdLeavingApplication(); };
    // Kept as a member because ShowInterstitial and the closed handler load again with the same
    // request.
    requestAdMobInterstitial = AdRequest{};
    service_->Load(interstitialAdMob, requestAdMobInterstitial);
}

void AdsManager::RequestRewardedVideo() {
    if (!service_ || !rewardBasedAdMobVideo) return;
    Ref<AdsManager> self(this);
    AdEvents& e = rewardBasedAdMobVideo->events;
    e.loaded = [self] { if (self) self->HandleRewardBasedVideoLoadedAdMob(); };
    e.failedToLoad = [self](const std::string& m) { if (self) self->HandleRewardBasedVideoFailedToLoadAdMob(m); };
    e.opened = [self] { if (self) self->HandleRewardBasedVideoOpenedAdMob(); };
    e.started = [self] { if (self) self->HandleRewardBasedVideoStartedAdMob(); };
    e.closed = [self] { if (self) self->HandleRewardBasedVideoClosedAdMob(); };
    e.rewarded = [self](double a, const std::string& t) { if (self) self->HandleRewardBasedVideoRewardedAdMob(a, t); };
    e.leftApplication = [self] { if (self) self->HandleRewardBasedVideoLeftApplicationAdMob(); };
    AdMobVideoRequest = AdRequest{};
    // Copied again on each request, so a changed id takes effect with the next video.
    rewardBasedAdMobVideo->unitId = videoAdMobId;
    service_->Load(rewardBasedAdMobVideo, AdMobVideoRequest);
}

// When nothing is loaded this only asks for a load and shows nothing; the caller has to call again
// later.
void AdsManager::ShowInterstitial() {
    if (!service_ || !interstitialAdMob) return;
    if (interstitialAdMob->loaded) service_->Show(*interstitialAdMob);
    else service_->Load(interstitialAdMob, requestAdMobInterstitial);
}

bool AdsManager::isVideoAvaiable() const { return rewardBasedAdMobVideo && rewardBasedAdMobVideo->loaded; }

// Does nothing when no video is ready, so callers that need to tell the player should ask
// isVideoAvaiable first.
void AdsManager::ShowVideoReward() {
    if (isVideoAvaiable()) AdMobShowVideo();
}

void AdsManager::AdMobShowVideo() {
    if (service_ && rewardBasedAdMobVideo) service_->Show(*rewardBasedAdMobVideo);
}

void AdsManager::HandleOnAdLoaded() { Debug::Log("HandleAdLoaded event received"); }
void AdsManager::HandleOnAdFailedToLoad(const std::string& message) {
    Debug::Log("HandleFailedToReceiveAd event received with message: " + message);
}
void AdsManager::HandleOnAdOpened() { Debug::Log("HandleAdOpened event received"); }
void AdsManager::HandleOnAdClosed() {
    Debug::Log("HandleAdClosed event received");
    // Showing used up the load, so the same handle is loaded again for the next time.
    if (service_ && interstitialAdMob) service_->Load(interstitialAdMob, requestAdMobInterstitial);
}
void AdsManager::HandleOnAdLeavingApplication() { Debug::Log("HandleAdLeftApplication event received"); }
void AdsManager::HandleBannerOnAdLoaded() {
    Debug::Log("HandleAdLoaded event received");
    // The banner appears as soon as it loads; no other call is needed, and Update then places it.
    if (service_ && bannerView) service_->Show(*bannerView);
}
void AdsManager::HandleBannerOnAdFailedToLoad(const std::string& message) {
    Debug::Log("HandleFailedToReceiveAd event received with message: " + message);
}
void AdsManager::HandleBannerOnAdOpened() { Debug::Log("HandleAdOpened event received"); }
void AdsManager::HandleBannerOnAdClosed() { Debug::Log("HandleAdClosed event received"); }
void AdsManager::HandleBannerOnAdLeavingApplication() { Debug::Log("HandleAdLeftApplication event received"); }
void AdsManager::HandleRewardBasedVideoLoadedAdMob() { Debug::Log("HandleRewardBasedVideoLoaded event received"); }
void AdsManager::HandleRewardBasedVideoFailedToLoadAdMob(const std::string& message) {
    Debug::Log("HandleRewardBasedVideoFailedToLoad event received with message: " + message);
}
void AdsManager::HandleRewardBasedVideoOpenedAdMob() { Debug::Log("HandleRewardBasedVideoOpened event received"); }
void AdsManager::HandleRewardBasedVideoStartedAdMob() { Debug::Log("HandleRewardBasedVideoStarted event received"); }
void AdsManager::HandleRewardBasedVideoClosedAdMob() {
    Debug::Log("HandleRewardBasedVideoClosed event received");
    // Gets the next video ready. Until that load finishes, isVideoAvaiable stays false.
    RequestRewardedVideo();
}
void AdsManager::HandleRewardBasedVideoRewardedAdMob(double amount, const std::string& type) {
    Debug::Log("HandleRewardBasedVideoRewarded event received for " + FormatFloat(amount) + " " + type);
}
void AdsManager::HandleRewardBasedVideoLeftApplicationAdMob() {
    Debug::Log("HandleRewardBasedVideoLeftApplication event received");
}

void RegisterAdsTypes() { TypeOf<AdsManager>(); }

}  // namespace vantor::game
