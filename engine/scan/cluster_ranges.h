#pragma once

#include <QtGlobal>

#include <map>

// A set of clusters held as merged runs [first, end), so that its memory
// grows with the number of runs (files, fragments), never with the size of
// the volume.
class ClusterRanges
{
public:
    void add(qint64 first, qint64 count)
    {
        if (count <= 0)
            return;
        qint64 end = first + count;
        auto it = runs.upper_bound(first);
        if (it != runs.begin()) {
            auto before = std::prev(it);
            if (before->second >= first) {
                first = before->first;
                end = qMax(end, before->second);
                it = runs.erase(before);
            }
        }
        while (it != runs.end() && it->first <= end) {
            end = qMax(end, it->second);
            it = runs.erase(it);
        }
        runs.emplace(first, end);
    }

    bool contains(qint64 cluster) const
    {
        auto it = runs.upper_bound(cluster);
        if (it == runs.begin())
            return false;
        return std::prev(it)->second > cluster;
    }

    // The first cluster at or after `cluster` that the set does not hold.
    qint64 nextOutside(qint64 cluster) const
    {
        auto it = runs.upper_bound(cluster);
        if (it != runs.begin() && std::prev(it)->second > cluster)
            return std::prev(it)->second;
        return cluster;
    }

    // The first cluster at or after `cluster` that the set holds; -1 when none.
    qint64 nextInside(qint64 cluster) const
    {
        if (contains(cluster))
            return cluster;
        auto it = runs.upper_bound(cluster);
        return it == runs.end() ? -1 : it->first;
    }

    qint64 runCount() const { return qint64(runs.size()); }
    bool isEmpty() const { return runs.empty(); }

private:
    std::map<qint64, qint64> runs; // first -> end
};
