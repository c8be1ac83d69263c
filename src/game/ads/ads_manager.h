#pragma once
// Advertisements around play: a banner at the top of the screen, an interstitial and a
// rewarded video on request, through an advertising service behind AdService.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "engine/ui/ui.h"


namespace vantor::game {

enum class AdFormat : uint8_t { Banner, Interstitial, RewardedVideo };

// What the service reports about one advertisement, on the main thread.
struct AdEvents {
    std::function<void()> loaded;
    std::function<void(const std::string& message)> failedToLoad;
    std::function<void()> opened;
    std::function<void()> started;
    std::function<void()> closed;
    std::function<void(double amount, const std::string& type)> rewarded;
    std::function<void()> leftApplication;
};

struct AdRequest {
    std::vector<std::string> keywords;  // an empty request asks for any advertisement
};

struct AdHandle {
    AdFormat format = AdFormat::Banner;
    std::string unitId;
    bool loaded = false;
    int loads = 0;  // load requests made for it
    AdEvents events;
};

class AdService {
public:
    virtual ~AdService() = default;
    virtual void Initialize(const std::string& appId) = 0;
    virtual std::shared_ptr<AdHandle> Create(AdFormat format, const std::string& unitId) = 0;
    virtual void Load(const std::shared_ptr<AdHandle>& ad, const AdRequest& request) = 0;
    virtual void Show(AdHandle& ad) = 0;
    virtual void Hide(AdHandle& ad) = 0;
    virtual void Update(double now) = 0;
};

class AdsManager;

// The default service: no network, a labelled placeholder panel per format on the manager's
// own canvas; an advertisement "loads" after a short delay and a video rewards after a timer.
class LocalAdService : public AdService {
public:
    explicit LocalAdService(AdsManager& owner) : owner_(owner) {}
    void Initialize(const std::string&) override {}
    std::shared_ptr<AdHandle> Create(AdFormat format, const std::string& unitId) override;
    void Load(const std::shared_ptr<AdHandle>& ad, const AdRequest& request) override;
    void Show(AdHandle& ad) override;
    void Hide(AdHandle& ad) override;
    void Update(double now) override;
    // The placeholder's close button.
    void Close(AdFormat format);

private:
    struct Pending {
        std::weak_ptr<AdHandle> ad;
        double at = 0;
    };
    AdsManager& owner_;
    double now_ = 0;
    std::vector<Pending> loading_;
    std::weak_ptr<AdHandle> showingInterstitial_, showingVideo_;
    double videoStarted_ = -1;
    bool rewardGiven_ = false;
};

// Where the banner goes: the first of the candidate places (screen rectangles) that overlaps
// none of the obstacles, else the one that overlaps them least; -1 with no candidates.
namespace ads_rules {
int BannerPlace(const std::vector<Rect>& candidates, const std::vector<Rect>& obstacles);
}  // namespace ads_rules

class AdsManager : public Component {
    VANTOR_COMPONENT(AdsManager, Component)
public:
    std::string adMobAppID;
    std::string videoAdMobId = "local-rewarded-video";
    std::string bannerAdMobId = "local-banner";
    std::string interstitialAdMobId = "local-interstitial";
    std::shared_ptr<AdHandle> bannerView;
    std::shared_ptr<AdHandle> interstitialAdMob;
    std::shared_ptr<AdHandle> rewardBasedAdMobVideo;
    AdRequest requestAdMobInterstitial;
    AdRequest AdMobVideoRequest;

    // The local service's placeholders and timings.
    Ref<SceneObject> BannerPanel;
    Ref<SceneObject> InterstitialPanel;
    Ref<SceneObject> VideoPanel;
    Ref<Component> VideoText;  // a text label: the countdown to the reward
    Ref<UiButton> InterstitialClose;
    Ref<UiButton> VideoClose;
    float LoadDelay = 0.5f;
    float RewardDelay = 3.0f;

    // Moves the shown banner to a place where nothing of the other canvases is (panels, bars,
    // buttons, texts); done when it shows and again in each new scene.
    void PlaceBanner();

    // The one instance of the run (searched for when none is stored).
    static AdsManager* Instance(World& world);
    // Where the service comes from; none means the local placeholder service.
    static inline std::function<std::unique_ptr<AdService>(AdsManager&)> ServiceFactory;

    void Awake() override;
    void OnDestroy() override;
    void Update() override;

    void InitializeAds();
    void ShowInterstitial();
    void ShowAdMob() { ShowInterstitial(); }
    void IsVideoRewardAvailable() { ShowVideoReward(); }
    void ShowVideoReward();
    bool isVideoAvaiable() const;
    void AdMobShowVideo();
    void RequestBanner();
    void RequestInterstitial();
    void RequestRewardedVideo();
    // The settings switch, kept in the preferences: off hides every advertisement and asks for none.
    void SetAdsEnabled(bool on);
    bool AdsEnabled();
    AdService* service() const { return service_.get(); }
    LocalAdService* localService() const { return dynamic_cast<LocalAdService*>(service_.get()); }

    void HandleOnAdLoaded();
    void HandleOnAdFailedToLoad(const std::string& message);
    void HandleOnAdOpened();
    void HandleOnAdClosed();
    void HandleOnAdLeavingApplication();
    void HandleBannerOnAdLoaded();
    void HandleBannerOnAdFailedToLoad(const std::string& message);
    void HandleBannerOnAdOpened();
    void HandleBannerOnAdClosed();
    void HandleBannerOnAdLeavingApplication();
    void HandleRewardBasedVideoLoadedAdMob();
    void HandleRewardBasedVideoFailedToLoadAdMob(const std::string& message);
    void HandleRewardBasedVideoOpenedAdMob();
    void HandleRewardBasedVideoStartedAdMob();
    void HandleRewardBasedVideoClosedAdMob();
    void HandleRewardBasedVideoRewardedAdMob(double amount, const std::string& type);
    void HandleRewardBasedVideoLeftApplicationAdMob();

    static void Reflect(Reflector<AdsManager>& r) {
        r.field("adMobAppID", &AdsManager::adMobAppID);
        r.field("videoAdMobId", &AdsManager::videoAdMobId);
        r.field("bannerAdMobId", &AdsManager::bannerAdMobId);
        r.field("interstitialAdMobId", &AdsManager::interstitialAdMobId);
        r.field("BannerPanel", &AdsManager::BannerPanel);
        r.field("InterstitialPanel", &AdsManager::InterstitialPanel);
        r.field("VideoPanel", &AdsManager::VideoPanel);
        r.field("VideoText", &AdsManager::VideoText);
        r.field("InterstitialClose", &AdsManager::InterstitialClose);
        r.field("VideoClose", &AdsManager::VideoClose);
        r.field("LoadDelay", &AdsManager::LoadDelay);
        r.field("RewardDelay", &AdsManager::RewardDelay);
        r.message("ShowInterstitial", &AdsManager::ShowInterstitial);
        r.message("ShowAdMob", &AdsManager::ShowAdMob);
        r.message("ShowVideoReward", &AdsManager::ShowVideoReward);
        r.message("IsVideoRewardAvailable", &AdsManager::IsVideoRewardAvailable);
        r.message("AdMobShowVideo", &AdsManager::AdMobShowVideo);
        r.message("SetAdsEnabled", &AdsManager::SetAdsEnabled);
    }

private:
    void Shutdown();
    std::unique_ptr<AdService> service_;
    bool duplicate_ = false;
    bool bannerPlaced_ = false;
    std::string placedIn_;
};

}  // namespace vantor::game
