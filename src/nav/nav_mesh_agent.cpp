/*
 * Turns calls on one agent into requests to the Detour crowd that the world's NavMeshSystem owns.
 * Enabling registers the agent there. Nearly everything else needs a system, a crowd and a
 * crowdIndex_ of at least 0, and gives up quietly without them. The target and the stopped flag
 * are kept here, apart from the crowd's own, so a stopped agent can take up its walk again.
 */
#include "nav/nav_mesh_agent.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>

#include "engine/world.h"
#include "nav/nav_mesh.h"

namespace vantor::nav {

void NavMeshAgent::OnEnable() { NavMeshSystem::Get(world()).AddAgent(*this); }

void NavMeshAgent::OnDisable() {
    if (system_) system_->RemoveAgent(*this);
    velocity_ = Vec3(0);
}

bool NavMeshAgent::SetDestination(const Vec3& target) {
    if (!IsFinite(target) || !system_) return false;
    system_->EnsureBuilt();
    if (!system_->crowd() || crowdIndex_ < 0) return false;
    // Asked again for (nearly) the same point: keep the path it has.
    if (hasTarget_ && glm::length2(target - destination_) < 0.01f) return true;
    // Searches at least 4 units around, more for tall agents: height 3 gives 6.
    NavMeshHit hit;
    if (!system_->SamplePosition(target, hit, std::max(4.0f, height * 2.0f))) return false;
    dtCrowd* crowd = system_->crowd();
    const dtQueryFilter* filter = crowd->getFilter(0);
    dtPolyRef ref = 0;
    float p[3] = {hit.position.x, hit.position.y, hit.position.z};
    // The hit holds only a point, but the crowd needs a polygon reference too, so a small box
    // around that point is searched again.
    float ext[3] = {0.5f, 1.0f, 0.5f};
    float nearest[3];
    if (const dtNavMeshQuery* q = crowd->getNavMeshQuery(); !q || dtStatusFailed(q->findNearestPoly(p, ext, filter, &ref, nearest)) || !ref)
        return false;
    destination_ = target;
    hasTarget_ = true;
    // While stopped, the target is only remembered; SetStopped(false) sends it.
    if (!stopped_) crowd->requestMoveTarget(crowdIndex_, ref, nearest);
    return true;
}

void NavMeshAgent::ResetPath() {
    hasTarget_ = false;
    if (system_ && system_->crowd() && crowdIndex_ >= 0) system_->crowd()->resetMoveTarget(crowdIndex_);
}

void NavMeshAgent::SetStopped(bool stopped) {
    if (stopped_ == stopped) return;
    stopped_ = stopped;
    if (!system_ || !system_->crowd() || crowdIndex_ < 0) return;
    dtCrowd* crowd = system_->crowd();
    if (stopped) {
        crowd->resetMoveTarget(crowdIndex_);
        if (dtCrowdAgent* ag = crowd->getEditableAgent(crowdIndex_)) {
            dtVset(ag->vel, 0, 0, 0);
            dtVset(ag->dvel, 0, 0, 0);
        }
        velocity_ = Vec3(0);
    } else if (hasTarget_) {
        Vec3 d = destination_;
        // Cleared first, or SetDestination would take this for a repeated target and return
        // without asking the crowd to move.
        hasTarget_ = false;
        SetDestination(d);
    }
}

float NavMeshAgent::remainingDistance() const {
    if (!hasTarget_ || !system_ || !system_->crowd() || crowdIndex_ < 0) return 0.0f;
    const dtCrowdAgent* ag = system_->crowd()->getAgent(crowdIndex_);
    if (!ag || !ag->active) return 0.0f;
    Vec3 at(ag->npos[0], ag->npos[1], ag->npos[2]);
    Vec3 goal(ag->targetPos[0], ag->targetPos[1], ag->targetPos[2]);
    if (ag->ncorners == 0) return glm::length(goal - at);
    float sum = 0;
    Vec3 prev = at;
    for (int i = 0; i < ag->ncorners; ++i) {
        Vec3 c(ag->cornerVerts[i * 3], ag->cornerVerts[i * 3 + 1], ag->cornerVerts[i * 3 + 2]);
        sum += glm::length(c - prev);
        prev = c;
    }
    // The crowd keeps just the next few corners. If the last is not the path's end, the rest
    // counts as a straight line, so the result can be too short.
    if (!(ag->cornerFlags[ag->ncorners - 1] & DT_STRAIGHTPATH_END)) sum += glm::length(goal - prev);
    return sum;
}

bool NavMeshAgent::Warp(const Vec3& position) {
    if (!IsFinite(position)) return false;
    // Moved before PlaceAgent, which looks for the mesh point nearest the object. The object stays
    // moved even when this returns false.
    transform().SetPosition(position);
    if (!system_) return false;
    system_->EnsureBuilt();
    system_->PlaceAgent(*this);
    return crowdIndex_ >= 0;
}

void NavMeshAgent::ApplySettings() {
    if (!system_ || !system_->crowd() || crowdIndex_ < 0) return;
    const dtCrowdAgent* ag = system_->crowd()->getAgent(crowdIndex_);
    if (!ag) return;
    // Starts from the current parameters so those not set below keep their values.
    dtCrowdAgentParams p = ag->params;
    p.radius = std::clamp(radius, 0.05f, 2.0f);
    p.height = std::max(height, 0.1f);
    p.maxAcceleration = std::max(acceleration, 0.0f);
    p.maxSpeed = std::max(speed, 0.0f);
    p.collisionQueryRange = p.radius * 12.0f;
    p.pathOptimizationRange = p.radius * 30.0f;
    // Priority 0 gives weight 0.5, 50 about 1.76 and 99 gives 3.
    p.separationWeight = 0.5f + 2.5f * std::clamp(avoidancePriority, 0, 99) / 99.0f;
    system_->crowd()->updateAgentParameters(crowdIndex_, &p);
    lastSpeed_ = speed;
    lastAccel_ = acceleration;
    lastRadius_ = radius;
    lastHeight_ = height;
    lastPriority_ = avoidancePriority;
}

}  // namespace vantor::nav
